import QtQuick
import QtQuick.Templates as T
import Zolvi.Ui
import Zolvi.Screens

// The OpenClaw settings of an OpenClaw user: the gateway that serves the user's models, the
// agent id, Save, and the link to the gateways page.
PlatformSettingsPageScaffold {
    id: page
    objectName: "openClawUserBindingPage"

    // The settings screen gives `shell`; a test may give `binding` of its own instead.
    property SettingsScreenState shell: null
    property string language
    property OpenClawUserBindingState binding: ownState
    readonly property bool rightToLeft: binding.rightToLeft
    readonly property var texts: binding.texts

    title: texts.openClawSettings
    asSheet: true
    LayoutMirroring.enabled: rightToLeft
    LayoutMirroring.childrenInherit: true

    leading: PlatformIconButton {
        objectName: "backButton"
        iconName: page.rightToLeft ? "chevron-right" : "chevron-left"
        tooltip: page.texts.backTooltip
        onClicked: page.binding.goBack()
    }
    actions: [
        PlatformIconButton {
            objectName: "closeButton"
            iconName: "close-circle"
            tooltip: page.texts.closeTooltip
            onClicked: page.binding.goBack()
        }
    ]

    OpenClawUserBindingState {
        id: ownState
        shell: page.shell
    }

    Connections {
        target: page.binding
        function onMessageShown(message, isError) { snackbar.show(message, isError) }
    }

    PlatformSpinner {
        objectName: "loadingIndicator"
        anchors.centerIn: parent
        visible: page.binding.loading
    }

    component Caption: Text {
        width: parent.width
        horizontalAlignment: Text.AlignLeft
        wrapMode: Text.Wrap
        color: Theme.colors.appBarForeground
        font.family: Theme.fontFamily
        font.pixelSize: Theme.type.body
        font.weight: Font.DemiBold
    }

    Flickable {
        anchors.fill: parent
        visible: !page.binding.loading
        contentHeight: body.implicitHeight
        clip: true
        boundsBehavior: Flickable.StopAtBounds

        Column {
            id: body
            width: parent.width
            spacing: 10
            topPadding: 8

            Text {
                objectName: "noOpenClawGateways"
                visible: page.binding.gatewayCount === 0
                width: parent.width
                horizontalAlignment: Text.AlignLeft
                wrapMode: Text.Wrap
                text: page.texts.noOpenClawGateways
                color: Theme.alpha(Theme.colors.secondaryText, 0.8)
                font.family: Theme.fontFamily
                font.pixelSize: Theme.type.body
            }

            Column {
                width: parent.width
                spacing: 10
                visible: page.binding.gatewayCount > 0

                Caption { text: page.texts.openClawGatewayLabel }

                T.AbstractButton {
                    id: gatewayDrop
                    objectName: "gatewayDropDown"
                    width: parent.width
                    implicitHeight: 44
                    focusPolicy: Qt.StrongFocus
                    hoverEnabled: true
                    readonly property string chosenName: page.binding.selectedName
                    Accessible.role: Accessible.ComboBox
                    Accessible.name: page.texts.openClawGatewayLabel + (chosenName !== "" ? ": " + chosenName : "")
                    Keys.onReturnPressed: clicked()
                    Keys.onEnterPressed: clicked()
                    Keys.onSpacePressed: clicked()
                    onClicked: {
                        const names = page.binding.gatewayNames
                        const items = []
                        for (let i = 0; i < names.length; ++i)
                            items.push({ value: "gateway_" + i, label: names[i] })
                        gatewayMenu.showAt(gatewayDrop, items, "")
                    }
                    background: Rectangle {
                        radius: Theme.radii.medium
                        color: gatewayDrop.hovered ? Theme.alpha(Theme.colors.appBarForeground, 0.05) : Theme.colors.surfaceColor
                        border.width: 1
                        border.color: Theme.colors.dividerColor
                        FocusRing {
                            visible: gatewayDrop.visualFocus
                            cornerRadius: 8
                        }
                    }
                    contentItem: Item {
                        Text {
                            objectName: "chosenGateway"
                            anchors.left: parent.left
                            anchors.leftMargin: 12
                            anchors.right: chevron.left
                            anchors.rightMargin: 8
                            anchors.verticalCenter: parent.verticalCenter
                            horizontalAlignment: Text.AlignLeft
                            elide: Text.ElideRight
                            text: gatewayDrop.chosenName
                            color: Theme.colors.appBarForeground
                            font.family: Theme.fontFamily
                            font.pixelSize: Theme.type.body
                        }
                        KitIcon {
                            id: chevron
                            anchors.right: parent.right
                            anchors.rightMargin: 10
                            anchors.verticalCenter: parent.verticalCenter
                            glyph: "arrow-drop-down"
                            size: 20
                            color: Theme.colors.secondaryText
                        }
                    }
                }

                Caption { text: page.texts.openClawAgentId }

                GreyInputDecoration {
                    id: agentField
                    objectName: "agentIdField"
                    width: parent.width
                    hintText: page.texts.openClawAgentIdHint
                    text: page.binding.agentId
                    Accessible.name: page.texts.openClawAgentId
                    onTextChanged: page.binding.agentId = text
                }

                PlatformPrimaryButton {
                    objectName: "saveBindingButton"
                    width: parent.width
                    enabled: page.binding.canSave
                    text: page.binding.saving ? "" : page.texts.save
                    Accessible.name: page.texts.save
                    onClicked: page.binding.save()
                    PlatformSpinner {
                        anchors.centerIn: parent
                        visible: page.binding.saving
                        size: 18
                    }
                }
            }

            PlatformElevatedButton {
                objectName: "openGatewaysButton"
                // Anchored: it starts the line in either reading direction.
                anchors.left: parent.left
                iconName: "hub"
                text: page.texts.openClawGateways
                Accessible.name: text
                style: ({ elevation: 0, border: "transparent", background: "transparent", foreground: Theme.primary })
                onClicked: page.binding.openGateways()
            }
        }
    }

    PlatformMenu {
        id: gatewayMenu
        objectName: "gatewayMenu"
        usePopupMenus: true
        onFinished: (value) => {
            if (value !== null && value !== undefined)
                page.binding.selectGateway(parseInt(String(value).substring(8)))
        }
    }

    Snackbar {
        id: snackbar
        objectName: "bindingSnackbar"
        parent: page
    }
}
