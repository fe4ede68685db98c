import QtQuick
import QtQuick.Templates as T
import Zolvi.Ui

// One row of a folder tree: guide lines for its depth, the plus or minus sign of a folder with
// folders inside (which opens or closes it without choosing it), the folder or conversation
// icon, the label, and the "more" button that asks for the row's menu. A tap activates the row.
T.AbstractButton {
    id: row

    required property string nodeKey
    required property string label
    required property int depth
    required property bool isFolder
    required property bool expanded
    required property bool hasChildren
    required property bool highlighted
    required property int index
    property bool contextMenuEnabled: true
    property bool menuButton: true

    // `position` in scene coordinates.
    signal menuRequested(point position)
    signal expandRequested(bool expand)

    readonly property real indent: depth * 20
    // Where a menu without a pointer goes: near the row's top end.
    function menuAnchor() { return row.mapToItem(null, row.width - 12, 8) }

    objectName: "folderTreeRow"
    implicitHeight: 36
    hoverEnabled: true
    focusPolicy: Qt.StrongFocus
    text: label

    Accessible.role: Accessible.TreeItem
    Accessible.name: label
    Accessible.selected: highlighted
    Keys.onReturnPressed: row.clicked()
    Keys.onEnterPressed: row.clicked()
    Keys.onSpacePressed: row.clicked()
    Keys.onRightPressed: (event) => { event.accepted = row.isFolder && row.hasChildren && !row.expanded; if (event.accepted) row.expandRequested(true) }
    Keys.onLeftPressed: (event) => { event.accepted = row.isFolder && row.expanded && row.depth > 0; if (event.accepted) row.expandRequested(false) }
    Keys.onMenuPressed: if (row.menuButton) row.menuRequested(row.menuAnchor())

    background: Item {
        // The guide lines of the levels above this row, square-jointed.
        Repeater {
            model: row.depth
            delegate: Rectangle {
                required property int index
                anchors.left: parent.left
                anchors.leftMargin: 4 + index * 20 + 8
                y: 0
                width: 1
                height: index === row.depth - 1 ? row.height / 2 : row.height
                color: "#BDBDBD"
            }
        }
        Rectangle {
            visible: row.depth > 0
            anchors.left: parent.left
            anchors.leftMargin: 4 + (row.depth - 1) * 20 + 8
            y: row.height / 2
            width: 12
            height: 1
            color: "#BDBDBD"
        }
        Rectangle {
            anchors.fill: parent
            anchors.leftMargin: 4 + row.indent
            anchors.rightMargin: 4
            radius: 4
            color: row.highlighted ? Theme.alpha(Theme.primary, 0.10)
                 : row.pressed ? Theme.alpha(Theme.colors.appBarForeground, 0.08)
                 : row.hovered ? Theme.alpha(Theme.colors.appBarForeground, 0.04) : "transparent"
            FocusRing {
                visible: row.visualFocus
                cornerRadius: 4
            }
        }
    }

    contentItem: Item {
        // The expansion sign, 4 from the start of the row's own space and 10 from its top.
        T.AbstractButton {
            id: sign
            objectName: "expansionSign"
            visible: row.isFolder && row.hasChildren && row.depth > 0
            anchors.left: parent.left
            anchors.leftMargin: 4 + row.indent + 4
            y: 10
            width: 16
            height: 16
            focusPolicy: Qt.NoFocus
            Accessible.role: Accessible.Button
            Accessible.name: row.label
            onClicked: row.expandRequested(!row.expanded)
            contentItem: KitIcon {
                glyph: row.expanded ? "minus" : "plus"
                size: 16
                color: "#616161"
                rotation: row.expanded ? 180 : 0
                Behavior on rotation { NumberAnimation { duration: Theme.pageTransitions ? 180 : 0; easing.type: Easing.InOutQuad } }
            }
            background: null
        }
        KitIcon {
            id: icon
            anchors.left: parent.left
            anchors.leftMargin: 4 + row.indent + 32
            y: 2 + (row.isFolder ? 6 : 7)
            size: row.isFolder ? 20 : 18
            glyph: !row.isFolder ? "chat" : (row.expanded && row.hasChildren ? "folder-open" : "folder")
            color: row.isFolder && row.expanded && row.hasChildren ? "#1976D2" : "#1E88E5"
        }
        Text {
            objectName: "folderTreeLabel"
            anchors.left: icon.right
            anchors.leftMargin: 8
            anchors.right: more.visible ? more.left : parent.right
            anchors.rightMargin: 8
            anchors.verticalCenter: parent.verticalCenter
            text: row.label
            horizontalAlignment: Text.AlignLeft
            elide: Text.ElideRight
            maximumLineCount: 1
            color: row.highlighted ? Theme.primary : Theme.colors.appBarForeground
            font.family: Theme.fontFamily
            font.pixelSize: 14
            font.weight: row.highlighted ? Font.Medium : Font.Normal
        }
        PlatformIconButton {
            id: more
            objectName: "folderMoreButton"
            visible: row.menuButton
            anchors.right: parent.right
            anchors.rightMargin: 8
            anchors.verticalCenter: parent.verticalCenter
            implicitWidth: 32
            implicitHeight: 32
            iconName: "more-vertical"
            iconSize: 16
            iconColor: "#757575"
            tooltip: row.label
            onClicked: row.menuRequested(row.menuAnchor())
        }
    }

    TapHandler {
        enabled: row.contextMenuEnabled && row.menuButton
        acceptedButtons: Qt.RightButton
        onTapped: (point) => row.menuRequested(row.mapToItem(null, point.position.x, point.position.y))
    }
    onPressAndHold: if (row.contextMenuEnabled && row.menuButton) row.menuRequested(row.menuAnchor())
}
