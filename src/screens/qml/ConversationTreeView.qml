import QtQuick
import QtQuick.Controls.Basic
import Zolvi.Ui
import Zolvi.Screens

// A folder tree under a header with the workspace's name: the rows of `tree`, indented by
// level. A tap activates a row (a folder opens or closes and is reported by the tree); the
// arrow keys move between rows and open or close folders; the rows ask for their menus.
Item {
    id: view

    required property FolderTreeModel tree
    property string headerText
    // Long press and right click open a row's menu (its "more" button always does).
    property bool contextMenuEnabled: true
    // Whether rows have a menu at all.
    property bool menus: true
    // A row asks for its menu; `position` in scene coordinates.
    signal menuRequested(string key, string label, point position)

    // Set while a folder the user opened lays out its children.
    property int _openedRow: -1

    implicitWidth: 360
    implicitHeight: header.height + list.contentHeight

    Text {
        id: header
        objectName: "treeHeader"
        width: parent.width
        height: 36
        leftPadding: 16
        rightPadding: 16
        verticalAlignment: Text.AlignVCenter
        horizontalAlignment: Text.AlignHCenter
        text: view.headerText
        elide: Text.ElideRight
        maximumLineCount: 1
        color: Theme.colors.appBarForeground
        font.family: Theme.fontFamily
        font.pixelSize: 14
        font.weight: Font.DemiBold
        Accessible.role: Accessible.Heading
        Accessible.name: text
    }

    ListView {
        id: list
        objectName: "folderTree"
        anchors.top: header.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        clip: true
        model: view.tree
        boundsBehavior: Flickable.StopAtBounds
        keyNavigationEnabled: true
        activeFocusOnTab: true
        currentIndex: 0
        Accessible.role: Accessible.Tree

        delegate: FolderTreeRow {
            width: ListView.view.width
            focus: ListView.isCurrentItem
            contextMenuEnabled: view.contextMenuEnabled
            menuButton: view.menus
            onClicked: {
                ListView.view.currentIndex = index
                view._openedRow = index
                view.tree.activate(nodeKey)
            }
            onExpandRequested: (expand) => {
                view._openedRow = index
                view.tree.setExpanded(nodeKey, expand)
            }
            onMenuRequested: (position) => view.menuRequested(nodeKey, label, position)
        }

        // A folder the user opens shows its last child.
        Connections {
            target: view.tree
            function onRowsInserted(parent, first, last) {
                if (view._openedRow < 0 || first !== view._openedRow + 1)
                    return
                const opened = view._openedRow
                view._openedRow = -1
                Qt.callLater(() => list.positionViewAtIndex(view.tree.lastRowUnder(opened), ListView.Contain))
            }
        }

        ScrollBar.vertical: ScrollBar { }
    }
}
