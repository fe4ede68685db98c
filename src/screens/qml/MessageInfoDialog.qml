import QtQuick
import QtQuick.Controls.Basic
import Zolvi.Ui
import Zolvi.Screens

// The message information dialog: when the message was last edited, its provider and model,
// its tokens and its costs, in a scrolling column, and Close. `openFor(row)` fills it from a
// message row of the chat screen's list.
PlatformAlertDialog {
    id: dialog

    property var lines: []
    property string closeLabel

    function openFor(message) {
        openWith(MessageDisplay.messageInfo(message))
    }
    // `info`: { title, closeLabel, lines } (the conversation information uses it too).
    function openWith(info) {
        title = info.title
        closeLabel = info.closeLabel
        lines = info.lines
        open()
    }

    objectName: "messageInfoDialog"
    width: Math.min(parent ? parent.width - 48 : 420, 420)

    content: Flickable {
        objectName: "messageInfoContent"
        implicitWidth: 360
        implicitHeight: Math.min(infoColumn.implicitHeight, dialog.parent ? dialog.parent.height * 0.6 : 480)
        contentHeight: infoColumn.implicitHeight
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }

        Column {
            id: infoColumn
            width: parent.width
            spacing: 6

            Repeater {
                model: dialog.lines
                delegate: Item {
                    id: line
                    required property var modelData
                    readonly property bool isRow: modelData.kind === "row"
                    readonly property bool isHeading: modelData.kind === "heading"
                    readonly property bool isDivider: modelData.kind === "divider"
                    objectName: "infoLine"
                    width: infoColumn.width
                    height: isDivider ? 13
                                      : Math.max(label.implicitHeight, value.visible ? value.implicitHeight : 0)
                                        + (isHeading ? 6 : 0)

                    Rectangle {
                        visible: line.isDivider
                        anchors.verticalCenter: parent.verticalCenter
                        width: parent.width
                        height: 1
                        color: Theme.alpha(Theme.colors.appBarForeground, 0.12)
                    }

                    Text {
                        id: label
                        objectName: "infoLabel"
                        visible: !line.isDivider
                        anchors.bottom: parent.bottom
                        width: line.isRow ? parent.width - value.implicitWidth - 12 : parent.width
                        text: line.modelData.text
                        wrapMode: Text.Wrap
                        horizontalAlignment: Text.AlignLeft
                        color: line.isRow || line.modelData.secondary ? Theme.colors.secondaryText
                                                                      : Theme.colors.appBarForeground
                        font.family: Theme.fontFamily
                        font.pixelSize: Theme.type.body
                        font.weight: line.isHeading ? Font.DemiBold : Font.Normal
                    }
                    Text {
                        id: value
                        objectName: "infoValue"
                        visible: line.isRow
                        anchors.right: parent.right
                        anchors.bottom: parent.bottom
                        text: line.modelData.value
                        color: Theme.colors.appBarForeground
                        font.family: Theme.fontFamily
                        font.pixelSize: Theme.type.body
                        font.weight: line.modelData.bold ? Font.DemiBold : Font.Normal
                    }
                }
            }
        }
    }

    actions: [
        DialogOutlinedButton {
            objectName: "messageInfoClose"
            text: dialog.closeLabel
            onClicked: dialog.close()
        }
    ]
}
