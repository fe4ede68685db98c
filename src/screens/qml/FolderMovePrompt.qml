import QtQuick
import QtQuick.Templates as T
import Zolvi.Ui
import Zolvi.Screens

// The folder picker's move prompt: "Move to folder..." over a tree of the places a folder may
// go; a tap chooses one, "Move here" (not while the choice is where the folder is) moves it.
T.Dialog {
    id: dialog

    required property FolderMovePromptState prompt
    property string headerText
    property var texts: ({})
    property bool rightToLeft: false

    parent: T.Overlay.overlay
    anchors.centerIn: parent
    width: Math.min((parent ? parent.width : 452) - 32, 420)
    height: Math.min((parent ? parent.height : 720) * 0.75, 540)
    modal: true
    focus: true
    padding: 0
    closePolicy: T.Popup.CloseOnEscape | T.Popup.CloseOnPressOutside
    font.family: Theme.fontFamily

    T.Overlay.modal: Rectangle { color: Qt.rgba(0, 0, 0, Theme.dark ? 0.5 : 0.32) }

    background: Rectangle {
        radius: 14
        color: Theme.colors.surfaceColor
    }

    contentItem: Column {
        LayoutMirroring.enabled: dialog.rightToLeft
        LayoutMirroring.childrenInherit: true

        Text {
            objectName: "movePromptTitle"
            width: parent.width
            leftPadding: 20
            rightPadding: 20
            topPadding: 16
            bottomPadding: 8
            horizontalAlignment: Text.AlignLeft
            text: dialog.texts.moveToFolderLabel || ""
            elide: Text.ElideRight
            color: Theme.colors.appBarForeground
            font.family: Theme.fontFamily
            font.pixelSize: 14
            font.weight: Font.DemiBold
            Accessible.role: Accessible.Heading
            Accessible.name: text
        }
        Rectangle {
            width: parent.width
            height: 1
            color: Theme.colors.dividerColor
        }
        ConversationTreeView {
            objectName: "movePromptTree"
            width: parent.width
            height: dialog.availableHeight - 1 - 1 - buttons.height - parent.children[0].height
            tree: dialog.prompt.tree
            headerText: dialog.headerText
            contextMenuEnabled: false
            menus: false
        }
        Rectangle {
            width: parent.width
            height: 1
            color: Theme.colors.dividerColor
        }
        Item {
            id: buttons
            width: parent.width
            height: 64
            Row {
                anchors.right: parent.right
                anchors.rightMargin: 16
                anchors.verticalCenter: parent.verticalCenter
                spacing: 8
                DialogOutlinedButton {
                    objectName: "movePromptCancel"
                    text: dialog.texts.cancel || ""
                    onClicked: dialog.close()
                }
                PlatformPrimaryButton {
                    objectName: "moveHereButton"
                    text: dialog.texts.moveHere || ""
                    enabled: dialog.prompt.canConfirm
                    opacity: enabled ? 1 : 0.5
                    onClicked: {
                        dialog.prompt.confirm()
                        dialog.close()
                    }
                }
            }
        }
    }
}
