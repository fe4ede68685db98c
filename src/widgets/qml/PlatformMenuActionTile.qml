import QtQuick
import QtQuick.Templates as T
import Zolvi.Ui

// One action of the popup menu: icon, label, its shortcut (`entry.shortcut`, optional) and the
// background of its state.
T.AbstractButton {
    id: tile

    property var entry: ({})
    property color textColor: Theme.colors.appBarForeground
    property real fontSize: 14
    property real lineHeightFactor: 1.38

    readonly property bool destructive: entry.isDestructive === true
    readonly property color accent: Theme.colors.redIconColor

    implicitWidth: 200
    implicitHeight: Math.max(20, label.implicitHeight) + topPadding + bottomPadding
    horizontalPadding: 12
    verticalPadding: 11
    enabled: entry.enabled !== false
    hoverEnabled: true
    focusPolicy: Qt.StrongFocus

    Accessible.role: Accessible.MenuItem
    Accessible.name: entry.label || ""
    Keys.onReturnPressed: tile.clicked()
    Keys.onEnterPressed: tile.clicked()

    readonly property color _idle: destructive ? Theme.alpha(accent, Theme.dark ? 0.10 : 0.06) : "transparent"
    readonly property color _hover: destructive ? Theme.alpha(accent, Theme.dark ? 0.18 : 0.11)
                                  : Theme.dark ? Qt.rgba(1, 1, 1, 0.08) : Theme.alpha(Theme.colors.shadeColor, 0.96)
    readonly property color _pressed: destructive ? Theme.alpha(accent, Theme.dark ? 0.24 : 0.16)
                                    : Theme.dark ? Qt.rgba(1, 1, 1, 0.14)
                                                 : Theme.alpha(Theme.mix(Theme.colors.shadeColor, Theme.colors.buttonColor, 0.3), 0.98)
    readonly property color _edge: !destructive ? "transparent"
                                 : Theme.alpha(accent, pressed ? (Theme.dark ? 0.32 : 0.24)
                                                               : hovered ? (Theme.dark ? 0.22 : 0.18)
                                                                         : (Theme.dark ? 0.12 : 0.10))

    background: Rectangle {
        radius: 13
        antialiasing: true
        color: tile.pressed ? tile._pressed : (tile.hovered || tile.visualFocus) ? tile._hover : tile._idle
        border.width: 1
        border.color: tile._edge
        Behavior on color { ColorAnimation { duration: 140; easing.type: Easing.OutCubic } }
        Behavior on border.color { ColorAnimation { duration: 140; easing.type: Easing.OutCubic } }
    }

    contentItem: Item {
        opacity: tile.enabled ? 1 : 0.4
        KitIcon {
            id: glyph
            anchors.verticalCenter: parent.verticalCenter
            visible: (tile.entry.icon || "") !== ""
            glyph: tile.entry.icon || ""
            filled: tile.entry.iconFilled === true
            size: 20
            color: tile.destructive ? tile.accent : tile.textColor
        }
        Text {
            id: label
            anchors.verticalCenter: parent.verticalCenter
            x: glyph.visible ? glyph.width + 12 : 0
            width: parent.width - x - (shortcut.visible ? shortcut.implicitWidth + 16 : 0)
            text: tile.entry.label || ""
            color: tile.textColor
            maximumLineCount: 2
            wrapMode: Text.Wrap
            elide: Text.ElideRight
            lineHeight: tile.lineHeightFactor
            font.family: Theme.fontFamily
            font.pixelSize: tile.fontSize
            font.weight: Font.Medium
        }
        // The key that runs the action, in a column at the end of the row.
        Text {
            id: shortcut
            objectName: "menuShortcut"
            visible: text !== ""
            anchors.right: parent.right
            // On the label's first line.
            anchors.baseline: label.baseline
            text: tile.entry.shortcut || ""
            color: Theme.colors.secondaryText
            font.family: Theme.fontFamily
            font.pixelSize: tile.fontSize - 1
        }
    }

    HoverHandler { cursorShape: Qt.PointingHandCursor }
}
