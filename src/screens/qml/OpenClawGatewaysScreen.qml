import QtQuick
import Zolvi.Ui
import Zolvi.Screens

// The OpenClaw gateways page: one card per gateway (its name and address; never the key) with
// edit and delete buttons, and the button that adds one.
PlatformSettingsPageScaffold {
    id: page
    objectName: "openClawGatewaysPage"

    // The settings screen gives `shell`; a test may give `gatewaysState` of its own instead.
    property SettingsScreenState shell: null
    property string language
    property OpenClawGatewaysState gatewaysState: ownState
    property bool rightToLeft: shell ? shell.rightToLeft : false
    readonly property var texts: gatewaysState.texts
    property int pendingDelete: -1

    title: texts.openClawGateways
    asSheet: true
    LayoutMirroring.enabled: rightToLeft
    LayoutMirroring.childrenInherit: true

    leading: PlatformIconButton {
        objectName: "backButton"
        iconName: page.rightToLeft ? "chevron-right" : "chevron-left"
        tooltip: page.texts.backTooltip
        onClicked: page.gatewaysState.goBack()
    }
    actions: [
        PlatformIconButton {
            objectName: "closeButton"
            iconName: "close-circle"
            tooltip: page.texts.closeTooltip
            onClicked: page.gatewaysState.goBack()
        }
    ]

    OpenClawGatewaysState {
        id: ownState
        shell: page.shell
    }

    Connections {
        target: page.gatewaysState
        function onMessageShown(message, isError) { snackbar.show(message, isError) }
    }

    PlatformSpinner {
        objectName: "loadingIndicator"
        anchors.centerIn: parent
        visible: page.gatewaysState.loading
    }

    Column {
        anchors.fill: parent
        spacing: 8
        visible: !page.gatewaysState.loading

        SettingsNoticeText {
            id: storedNotice
            objectName: "storedNotice"
            width: parent.width
            padding: 8
            text: page.gatewaysState.notice
        }

        Item {
            width: parent.width
            height: parent.height - addButton.height - parent.spacing
                    - (storedNotice.visible ? storedNotice.height + parent.spacing : 0)

            Text {
                objectName: "noOpenClawGateways"
                visible: list.count === 0
                anchors.centerIn: parent
                width: parent.width - 32
                text: page.texts.noOpenClawGateways
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignHCenter
                color: Theme.alpha(Theme.colors.secondaryText, 0.8)
                font.family: Theme.fontFamily
                font.pixelSize: Theme.type.body
                lineHeight: 1.3
            }

            ListView {
                id: list
                objectName: "gatewayList"
                anchors.fill: parent
                clip: true
                spacing: 8
                boundsBehavior: Flickable.StopAtBounds
                model: page.gatewaysState.gateways

                delegate: PlatformCard {
                    id: card
                    required property int index
                    required property string name
                    required property string baseUrl
                    objectName: "gatewayCard"
                    width: ListView.view.width
                    Accessible.role: Accessible.Button
                    Accessible.name: card.name

                    // Tapping the card edits too; the buttons take their own presses.
                    TapHandler { onTapped: page.gatewaysState.editGateway(card.index) }

                    Item {
                        width: parent.width
                        height: Math.max(details.implicitHeight, 40) + 8

                        Column {
                            id: details
                            anchors.left: parent.left
                            anchors.right: cardButtons.left
                            anchors.leftMargin: 6
                            anchors.rightMargin: 6
                            anchors.verticalCenter: parent.verticalCenter
                            spacing: 3
                            Text {
                                objectName: "gatewayName"
                                width: parent.width
                                text: card.name
                                elide: Text.ElideRight
                                horizontalAlignment: Text.AlignLeft
                                color: Theme.colors.appBarForeground
                                font.family: Theme.fontFamily
                                font.pixelSize: Theme.type.bodyLarge
                                font.weight: Font.Medium
                            }
                            Text {
                                objectName: "gatewayBaseUrl"
                                width: parent.width
                                text: card.baseUrl
                                elide: Text.ElideMiddle
                                horizontalAlignment: Text.AlignLeft
                                color: Theme.colors.secondaryText
                                font.family: Theme.fontFamily
                                font.pixelSize: Theme.type.caption
                            }
                        }
                        Row {
                            id: cardButtons
                            anchors.right: parent.right
                            anchors.verticalCenter: parent.verticalCenter
                            PlatformIconButton {
                                objectName: "editButton"
                                iconName: "edit"
                                iconSize: 20
                                tooltip: page.texts.editLabel
                                onClicked: page.gatewaysState.editGateway(card.index)
                            }
                            PlatformIconButton {
                                objectName: "deleteButton"
                                iconName: "delete"
                                iconSize: 20
                                iconColor: Theme.error
                                tooltip: page.texts.delete
                                onClicked: {
                                    page.pendingDelete = card.index
                                    confirmDelete.text = page.gatewaysState.deleteQuestion(card.index)
                                    confirmDelete.open()
                                }
                            }
                        }
                    }
                }
            }
        }

        PlatformElevatedButton {
            id: addButton
            objectName: "addGatewayButton"
            width: parent.width
            iconName: "plus"
            text: page.texts.addOpenClawGateway
            onClicked: page.gatewaysState.addGateway()
        }
    }

    OpenClawGatewayDialog {
        objectName: "gatewayDialog"
        dialogState: page.gatewaysState.dialog
        texts: page.texts
        keyCaption: page.gatewaysState.keyCaption
        rightToLeft: page.rightToLeft
        onDismissed: page.gatewaysState.closeDialog()
    }

    PlatformAlertDialog {
        id: confirmDelete
        objectName: "deleteConfirmation"
        title: page.texts.delete
        onClosed: page.pendingDelete = -1
        actions: [
            PlatformElevatedButton {
                objectName: "cancelDelete"
                text: page.texts.cancel
                onClicked: confirmDelete.close()
            },
            PlatformAlertButton {
                objectName: "confirmDelete"
                text: page.texts.delete
                onClicked: {
                    const index = page.pendingDelete
                    confirmDelete.close()
                    if (index >= 0)
                        page.gatewaysState.deleteGateway(index)
                }
            }
        ]
    }

    Snackbar {
        id: snackbar
        objectName: "snackbar"
        parent: page
    }
}
