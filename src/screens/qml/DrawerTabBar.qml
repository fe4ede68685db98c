import QtQuick
import QtQuick.Templates as T
import Zolvi.Ui

// The drawer's four tabs (Recent, Favourites, Search, Folders): an icon each, with its label
// while `showLabels`; the chosen one on a rounded shade. Left and Right move between tabs.
Item {
    id: bar

    property int currentIndex: 0
    property bool showLabels: true
    // [{ icon, label }] in tab order.
    property var tabs: []
    signal tabChosen(int index)

    implicitHeight: showLabels ? 56 : 44
    Accessible.role: Accessible.PageTabList

    Row {
        id: row
        anchors.centerIn: parent
        width: Math.min(parent.width - 16, 1000)
        height: parent.height - 8

        Repeater {
            model: bar.tabs
            delegate: T.AbstractButton {
                id: tab
                required property var modelData
                required property int index
                readonly property bool selected: tab.index === bar.currentIndex
                objectName: "drawerTab" + tab.index
                width: row.width / Math.max(1, bar.tabs.length)
                height: row.height
                hoverEnabled: true
                focusPolicy: Qt.StrongFocus
                Accessible.role: Accessible.PageTab
                Accessible.name: tab.modelData.label
                Accessible.selected: tab.selected
                Keys.onLeftPressed: bar.tabChosen(Math.max(0, bar.currentIndex - 1))
                Keys.onRightPressed: bar.tabChosen(Math.min(bar.tabs.length - 1, bar.currentIndex + 1))
                onClicked: bar.tabChosen(tab.index)

                background: Rectangle {
                    anchors.fill: parent
                    anchors.margins: 2
                    radius: 8
                    color: tab.selected ? Theme.colors.shadeColor
                         : tab.hovered ? Theme.alpha(Theme.colors.appBarForeground, 0.04) : "transparent"
                    FocusRing {
                        visible: tab.visualFocus
                        cornerRadius: 8
                    }
                }
                contentItem: Item {
                    readonly property color tint: tab.selected ? Theme.colors.appBarForeground : Theme.colors.secondaryText
                    Column {
                        anchors.centerIn: parent
                        spacing: 2
                        KitIcon {
                            anchors.horizontalCenter: parent.horizontalCenter
                            glyph: tab.modelData.icon
                            size: 20
                            color: parent.parent.tint
                        }
                        Text {
                            objectName: "drawerTabLabel"
                            visible: bar.showLabels
                            anchors.horizontalCenter: parent.horizontalCenter
                            width: Math.min(implicitWidth, tab.width - 8)
                            horizontalAlignment: Text.AlignHCenter
                            elide: Text.ElideRight
                            text: tab.modelData.label
                            color: parent.parent.tint
                            font.family: Theme.fontFamily
                            font.pixelSize: 12
                        }
                    }
                }
            }
        }
    }
}
