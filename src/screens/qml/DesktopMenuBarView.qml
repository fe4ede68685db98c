import QtQuick
import QtQml.Models
import QtQuick.Templates as T
import Zolvi.Ui
import Zolvi.Screens

// The window's menu bar: one button per menu, opening the kit's menu with a divider between
// item groups, and every item's shortcut active in the whole window. Always left to right.
Rectangle {
    id: bar

    required property DesktopMenuBar menuBar
    // The flattened items, for the shortcuts.
    readonly property var allItems: {
        const out = []
        for (const menu of menuBar.menus)
            for (const group of menu.groups)
                for (const item of group)
                    out.push(item)
        return out
    }

    function itemsOf(menu) {
        const out = []
        for (let g = 0; g < menu.groups.length; ++g) {
            if (g > 0)
                out.push({ divider: true })
            for (const item of menu.groups[g])
                out.push({ value: item.id, label: item.label, shortcut: item.shortcutText })
        }
        return out
    }

    LayoutMirroring.enabled: false
    LayoutMirroring.childrenInherit: true
    implicitHeight: 30
    color: Theme.colors.surfaceColor
    Accessible.role: Accessible.MenuBar
    Accessible.name: "Menu bar"

    Rectangle {
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        height: 1
        color: Theme.colors.lightDividerColor
    }

    Row {
        anchors.left: parent.left
        anchors.leftMargin: 6
        anchors.verticalCenter: parent.verticalCenter
        spacing: 2

        Repeater {
            model: bar.menuBar.menus
            delegate: T.Button {
                id: title
                required property var modelData
                required property int index
                objectName: "menuTitle_" + modelData.label
                text: modelData.label
                implicitWidth: implicitContentWidth + leftPadding + rightPadding
                implicitHeight: implicitContentHeight + topPadding + bottomPadding
                padding: 4
                leftPadding: 10
                rightPadding: 10
                focusPolicy: Qt.TabFocus
                Accessible.role: Accessible.MenuItem
                Accessible.name: text
                font.family: Theme.fontFamily
                font.pixelSize: Theme.type.label
                font.weight: index === 0 ? Font.DemiBold : Font.Normal
                contentItem: Text {
                    text: title.text
                    font: title.font
                    color: Theme.colors.appBarForeground
                    verticalAlignment: Text.AlignVCenter
                }
                // A light wash under the title keeps its text readable in either theme.
                background: Rectangle {
                    radius: Theme.radii.chip
                    color: title.down ? Theme.alpha(Theme.colors.appBarForeground, 0.14)
                                      : title.hovered || title.visualFocus ? Theme.alpha(Theme.colors.appBarForeground, 0.08)
                                                                           : "transparent"
                    FocusRing {
                        visible: title.visualFocus
                        cornerRadius: 5
                    }
                }
                onClicked: menu.showAt(title, bar.itemsOf(modelData), "")
                Keys.onReturnPressed: clicked()
                Keys.onSpacePressed: clicked()
            }
        }
    }

    PlatformMenu {
        id: menu
        objectName: "menuBarMenu"
        formReader: (then) => MenuForm.read(then)
        onFinished: (value) => { if (value !== null) bar.menuBar.trigger(value) }
    }

    Instantiator {
        model: bar.allItems
        delegate: Shortcut {
            required property var modelData
            sequence: modelData.shortcut
            enabled: modelData.shortcut !== ""
            context: Qt.ApplicationShortcut
            onActivated: bar.menuBar.trigger(modelData.id)
        }
    }
}
