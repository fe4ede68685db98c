import QtQuick
import QtQuick.Templates as T
import Zolvi.Ui

// One settings row: optional leading control (or `leadingIcon` glyph), title and subtitle,
// and a trailing control or a chevron badge. A row is interactive when it has a `tapAction`
// (a function); only interactive rows take focus and show hover and press feedback. A row
// draws its active colours when it is interactive or `rowEnabled` is set.
T.AbstractButton {
    id: row

    property Item leading: null
    property string leadingIcon
    property string title
    property string subtitle
    property Item trailing: null
    property var tapAction: null
    property bool dense: false
    property real leadingWidth: 38
    property bool showChevron: false
    property bool rowEnabled: true

    readonly property bool interactive: typeof tapAction === "function"
    readonly property bool active: interactive || rowEnabled
    readonly property bool hasSubtitle: subtitle !== ""
    readonly property bool hasLeading: leading !== null || leadingIcon !== ""
    readonly property real minimumHeight: (hasSubtitle ? 74 : 58) + (dense ? -4 : 0)
    readonly property color leadingIconColor: active ? Theme.alpha(Theme.colors.appBarForeground, 0.9)
                                                     : Theme.alpha(Theme.colors.secondaryText, 0.7)
    readonly property real leadingIconSize: dense ? 18 : 20
    readonly property color trailingColor: Theme.alpha(Theme.colors.secondaryText, active ? 0.94 : 0.7)

    implicitWidth: 320
    implicitHeight: Math.max(minimumHeight, textColumn.implicitHeight + topPadding + bottomPadding,
                             trailingSlot.height + topPadding + bottomPadding)
    horizontalPadding: 14
    verticalPadding: hasSubtitle ? 11 : 9
    hoverEnabled: interactive
    focusPolicy: interactive ? Qt.StrongFocus : Qt.NoFocus
    activeFocusOnTab: interactive

    Accessible.role: interactive ? Accessible.Button : Accessible.StaticText
    Accessible.name: title
    Accessible.description: subtitle

    onClicked: if (interactive) row.tapAction()
    Keys.onReturnPressed: row.clicked()
    Keys.onEnterPressed: row.clicked()

    Behavior on implicitHeight { NumberAnimation { duration: 160; easing.type: Easing.OutQuad } }

    background: Rectangle {
        objectName: "rowBackground"
        color: !row.interactive ? "transparent"
             : row.pressed ? (Theme.dark ? Qt.rgba(1, 1, 1, 0.08) : Qt.rgba(0, 0, 0, 0.05))
             : row.hovered ? (Theme.dark ? Qt.rgba(1, 1, 1, 0.05) : Qt.rgba(0, 0, 0, 0.03))
             : "transparent"
        Behavior on color { ColorAnimation { duration: 160; easing.type: Easing.OutQuad } }
        FocusRing {
            visible: row.visualFocus
            anchors.margins: 2
            cornerRadius: 8
        }
    }

    contentItem: Item {
        Item {
            id: leadingSlot
            // Anchored, not placed, so that a right-to-left layout mirrors the row.
            anchors.left: parent.left
            visible: row.hasLeading
            width: row.hasLeading ? Math.max(row.leadingWidth, row.leading ? row.leading.implicitWidth : 0) : 0
            height: parent.height

            Item {
                anchors.fill: parent
                children: row.leading ? [row.leading] : []
            }
            KitIcon {
                anchors.verticalCenter: parent.verticalCenter
                visible: row.leading === null && row.leadingIcon !== ""
                glyph: row.leadingIcon
                size: row.leadingIconSize
                color: row.leadingIconColor
            }
        }

        Column {
            id: textColumn
            anchors.left: parent.left
            anchors.leftMargin: row.hasLeading ? leadingSlot.width + 12 : 0
            width: parent.width - anchors.leftMargin - (trailingSlot.width > 0 ? trailingSlot.width + 12 : 0)
            anchors.verticalCenter: parent.verticalCenter
            spacing: 3

            Text {
                objectName: "rowTitle"
                width: parent.width
                horizontalAlignment: Text.AlignLeft
                text: row.title
                wrapMode: Text.Wrap
                color: row.active ? Theme.alpha(Theme.colors.appBarForeground, 0.94)
                                  : Theme.alpha(Theme.colors.secondaryText, 0.78)
                font.family: Theme.fontFamily
                font.pixelSize: 15
                font.weight: Font.Medium
            }
            Text {
                objectName: "rowSubtitle"
                visible: row.hasSubtitle
                width: parent.width
                horizontalAlignment: Text.AlignLeft
                text: row.subtitle
                wrapMode: Text.Wrap
                lineHeight: 1.28
                color: Theme.alpha(Theme.colors.secondaryText, row.active ? 0.96 : 0.72)
                font.family: Theme.fontFamily
                font.pixelSize: 14
            }
        }

        Item {
            id: trailingSlot
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            width: row.trailing ? Math.max(row.trailing.implicitWidth, row.trailing.width)
                                : (row.showChevron ? badge.width : 0)
            height: row.trailing ? Math.max(row.trailing.implicitHeight, row.trailing.height)
                                 : (row.showChevron ? badge.height : 0)

            Item {
                anchors.fill: parent
                children: row.trailing ? [row.trailing] : []
            }

            PlatformSettingsChevronBadge {
                id: badge
                objectName: "chevronBadge"
                visible: row.trailing === null && row.showChevron
                active: row.interactive
            }
        }
    }
}
