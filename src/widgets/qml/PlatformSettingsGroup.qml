import QtQuick
import Zolvi.Ui

// A group box of settings rows, full width, with an optional header above it and hairline
// dividers between its rows.
Column {
    id: group

    property string header
    property real contentPadding: 0
    property bool showDividers: true
    default property alias rows: rowsColumn.data

    width: parent ? parent.width : implicitWidth
    spacing: 0

    Text {
        visible: group.header !== ""
        width: parent.width
        leftPadding: 10
        rightPadding: 10
        topPadding: 6
        bottomPadding: 6
        text: group.header
        elide: Text.ElideRight
        color: Theme.alpha(Theme.colors.secondaryText, 0.94)
        font.family: Theme.fontFamily
        font.pixelSize: 12
        font.weight: Font.Medium
        font.letterSpacing: 0.2
        Accessible.role: Accessible.Heading
        Accessible.name: text
    }

    Item {
        id: box
        width: group.width
        height: rowsColumn.implicitHeight + 2 * group.contentPadding

        GroupBoxBackground {
            anchors.fill: parent
            strength: 1.3
            bottomLine: true
        }

        Column {
            id: rowsColumn
            x: group.contentPadding
            y: group.contentPadding
            width: parent.width - 2 * group.contentPadding
            onChildrenChanged: {
                for (let i = 0; i < children.length; ++i)
                    children[i].width = Qt.binding(() => rowsColumn.width)
            }
        }

        Repeater {
            model: group.showDividers ? Math.max(0, rowsColumn.visibleChildren.length - 1) : 0

            Rectangle {
                objectName: "groupDivider"
                readonly property Item above: rowsColumn.visibleChildren[index]
                x: group.contentPadding + 14
                y: group.contentPadding + (above ? above.y + above.height : 0)
                width: box.width - 2 * group.contentPadding - 28
                height: 1
                color: Theme.alpha(Theme.colors.dividerColor, Theme.dark ? 0.34 : 0.62)
            }
        }
    }
}
