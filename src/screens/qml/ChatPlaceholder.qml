import QtQuick
import Zolvi.Ui

// Stands in for the chat screen until it exists.
Item {
    objectName: "chatPlaceholder"
    Accessible.role: Accessible.Pane
    Accessible.name: "Chat"

    Column {
        anchors.centerIn: parent
        spacing: 8
        width: Math.min(parent.width - 48, 420)

        Text {
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            text: "Zolvi AI"
            color: Theme.colors.appBarForeground
            font.family: Theme.fontFamily
            font.pixelSize: 26
            font.weight: Font.DemiBold
        }
        Text {
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: "Start a conversation with File > New Conversation."
            color: Theme.colors.secondaryText
            font.family: Theme.fontFamily
            font.pixelSize: 15
        }
    }
}
