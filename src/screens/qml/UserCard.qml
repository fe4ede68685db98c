import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import Zolvi.Ui
import Zolvi.Screens

// One local user in the users section: name, the OpenClaw badge, the link chip or the cloud
// label, and the link, OpenClaw, rename and delete buttons. A tap makes the user current.
PlatformSelectableCard {
    id: card
    objectName: "userCard"

    required property var user
    required property UsersSectionState users
    required property var texts
    signal renameRequested(string id, string name)
    signal deleteRequested(string id, string displayName)

    readonly property bool cloud: users.cloudEnabled
    isSelected: user.isCurrent
    accessibleName: user.displayName
    onClicked: users.select(user.id)

    trailing: Row {
        PlatformIconButton {
            objectName: "linkUserButton"
            visible: card.cloud && !card.user.linked
            iconName: "link"
            iconSize: 20
            tooltip: card.texts.linkToCloudAccount
            onClicked: card.users.link(card.user.id)
        }
        // Shown, not tappable: the account's address (or "Linked to cloud") on hover.
        Item {
            id: linkedIcon
            objectName: "linkedUserIcon"
            visible: card.cloud && card.user.linked
            readonly property string tip: card.user.label !== "" ? card.user.label : card.texts.linkedToCloud
            width: 40
            height: 40
            Accessible.role: Accessible.StaticText
            Accessible.name: tip
            KitIcon {
                anchors.centerIn: parent
                glyph: "cloud-check"
                size: 20
                color: Theme.primary
            }
            HoverHandler { id: linkedHover }
            ToolTip.visible: linkedHover.hovered && Window.window !== null
            ToolTip.text: tip
            ToolTip.delay: 600
        }
        PlatformIconButton {
            objectName: "openClawSettingsButton"
            visible: card.user.isOpenClaw
            iconName: "hub"
            iconSize: 20
            tooltip: card.texts.openClawSettings
            onClicked: card.users.openOpenClawSettings(card.user.id)
        }
        PlatformIconButton {
            objectName: "renameUserButton"
            iconName: "edit"
            iconSize: 20
            tooltip: card.texts.rename
            onClicked: card.renameRequested(card.user.id, card.user.name)
        }
        PlatformIconButton {
            objectName: "deleteUserButton"
            enabled: card.users.canDelete
            opacity: enabled ? 1 : 0.4
            iconName: "delete"
            iconSize: 20
            tooltip: card.texts.delete
            onClicked: card.deleteRequested(card.user.id, card.user.displayName)
        }
    }

    Column {
        width: parent.width
        topPadding: 4
        spacing: 4

        Text {
            objectName: "userName"
            width: parent.width
            horizontalAlignment: Text.AlignLeft
            elide: Text.ElideRight
            maximumLineCount: 1
            text: card.user.displayName
            color: Theme.colors.appBarForeground
            font.family: Theme.fontFamily
            font.pixelSize: 14
            font.weight: Font.Bold
        }
        Text {
            objectName: "openClawBadge"
            visible: card.user.isOpenClaw
            width: parent.width
            horizontalAlignment: Text.AlignLeft
            text: "OpenClaw"
            color: Theme.primary
            font.family: Theme.fontFamily
            font.pixelSize: Theme.type.caption
            font.weight: Font.DemiBold
        }
        // The link chip: only on the current user's card while it has no cloud account.
        // Anchored in a full-width slot, so that it starts the line in either direction.
        Item {
            width: parent.width
            height: visible ? chip.height : 0
            visible: card.cloud && card.user.isCurrent && !card.user.linked
            T.AbstractButton {
                id: chip
                objectName: "linkAccountChip"
                anchors.left: parent.left
                text: card.texts.linkToCloudAccount
                implicitWidth: chipRow.implicitWidth + 20
                implicitHeight: chipRow.implicitHeight + 8
                width: Math.min(implicitWidth, parent.width)
                focusPolicy: Qt.StrongFocus
                hoverEnabled: true
                Accessible.role: Accessible.Button
                Accessible.name: text
                Keys.onReturnPressed: clicked()
                Keys.onEnterPressed: clicked()
                onClicked: card.users.link(card.user.id)
                background: Rectangle {
                    radius: height / 2
                    color: Theme.alpha(Theme.primary, chip.pressed ? 0.2 : chip.hovered ? 0.14 : 0.1)
                    FocusRing {
                        visible: chip.visualFocus
                        cornerRadius: height / 2
                    }
                }
                contentItem: Item {
                    Row {
                        id: chipRow
                        anchors.centerIn: parent
                        spacing: 4
                        KitIcon {
                            anchors.verticalCenter: parent.verticalCenter
                            glyph: "link"
                            size: 14
                            color: Theme.primary
                        }
                        Text {
                            anchors.verticalCenter: parent.verticalCenter
                            width: Math.min(implicitWidth, card.width - 220)
                            elide: Text.ElideRight
                            text: chip.text
                            color: Theme.primary
                            font.family: Theme.fontFamily
                            font.pixelSize: Theme.type.caption
                            font.weight: Font.Medium
                        }
                    }
                }
            }
        }
        Text {
            objectName: "userCloudLabel"
            visible: card.cloud && card.user.linked && card.user.label !== ""
            width: parent.width
            horizontalAlignment: Text.AlignLeft
            elide: Text.ElideRight
            text: card.user.label
            color: Theme.colors.secondaryText
            font.family: Theme.fontFamily
            font.pixelSize: Theme.type.caption
        }
    }
}
