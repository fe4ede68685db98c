import QtQuick
import Zolvi.Ui
import Zolvi.Screens

// The custom endpoints page: one card per endpoint (name, model id, base address; never the
// key) with edit and delete buttons, and the button that adds one.
PlatformSettingsPageScaffold {
    id: page
    objectName: "customEndpointsPage"

    // The settings screen gives `shell`; a test may give `endpoints` of its own instead.
    property SettingsScreenState shell: null
    property string language
    property CustomApiSettingsState endpoints: ownEndpoints
    property bool rightToLeft: shell ? shell.rightToLeft : false
    readonly property var texts: endpoints.texts
    property int pendingDelete: -1

    title: texts.customApi
    asSheet: true
    LayoutMirroring.enabled: rightToLeft
    LayoutMirroring.childrenInherit: true

    leading: PlatformIconButton {
        objectName: "backButton"
        iconName: page.rightToLeft ? "chevron-right" : "chevron-left"
        tooltip: page.texts.backTooltip
        onClicked: page.endpoints.goBack()
    }
    actions: [
        PlatformIconButton {
            objectName: "closeButton"
            iconName: "close-circle"
            tooltip: page.texts.closeTooltip
            onClicked: page.endpoints.goBack()
        }
    ]

    CustomApiSettingsState {
        id: ownEndpoints
        shell: page.shell
    }

    Connections {
        target: page.endpoints
        function onMessageShown(message, isError) { snackbar.show(message, isError) }
    }

    PlatformSpinner {
        objectName: "loadingIndicator"
        anchors.centerIn: parent
        visible: page.endpoints.loading && list.count === 0
    }

    Column {
        anchors.fill: parent
        spacing: 8
        visible: !(page.endpoints.loading && list.count === 0)

        SettingsNoticeText {
            id: loadError
            objectName: "loadError"
            width: parent.width
            padding: 8
            text: page.endpoints.loadError
        }
        SettingsNoticeText {
            id: storedNotice
            objectName: "storedNotice"
            width: parent.width
            padding: 8
            isError: false
            text: page.endpoints.notice
        }

        Item {
            width: parent.width
            height: parent.height - addButton.height - parent.spacing
                    - (loadError.visible ? loadError.height + parent.spacing : 0)
                    - (storedNotice.visible ? storedNotice.height + parent.spacing : 0)

            Text {
                objectName: "noCustomModels"
                visible: list.count === 0
                anchors.centerIn: parent
                width: parent.width - 32
                text: page.texts.noCustomModels
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignHCenter
                color: Theme.alpha(Theme.colors.secondaryText, 0.8)
                font.family: Theme.fontFamily
                font.pixelSize: Theme.type.body
                lineHeight: 1.3
            }

            ListView {
                id: list
                objectName: "endpointList"
                anchors.fill: parent
                clip: true
                spacing: 8
                boundsBehavior: Flickable.StopAtBounds
                model: page.endpoints.endpoints

                delegate: PlatformCard {
                    id: card
                    required property int index
                    required property string name
                    required property string modelId
                    required property string baseUrl
                    objectName: "endpointCard"
                    width: ListView.view.width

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
                                objectName: "endpointName"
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
                                objectName: "endpointModelId"
                                width: parent.width
                                text: card.modelId
                                elide: Text.ElideRight
                                horizontalAlignment: Text.AlignLeft
                                color: Theme.colors.appBarForeground
                                font.family: Theme.monoFontFamily
                                font.pixelSize: Theme.type.caption
                            }
                            Text {
                                objectName: "endpointBaseUrl"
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
                                onClicked: page.endpoints.editModel(card.index)
                            }
                            PlatformIconButton {
                                objectName: "deleteButton"
                                iconName: "delete"
                                iconSize: 20
                                iconColor: Theme.error
                                tooltip: page.texts.delete
                                onClicked: {
                                    page.pendingDelete = card.index
                                    confirmDelete.text = page.endpoints.deleteQuestion(card.index)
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
            objectName: "addEndpointButton"
            width: parent.width
            iconName: "plus"
            text: page.texts.addCustomEndpoint
            onClicked: page.endpoints.addModel()
        }
    }

    CustomEndpointDialog {
        objectName: "endpointDialog"
        dialogState: page.endpoints.dialog
        texts: page.texts
        rightToLeft: page.rightToLeft
        onDismissed: page.endpoints.closeDialog()
    }

    PlatformAlertDialog {
        id: confirmDelete
        objectName: "deleteConfirmation"
        title: page.texts.deleteModel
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
                        page.endpoints.deleteModel(index)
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
