import QtQuick
import QtQuick.Templates as T
import Zolvi.Ui

// One conversation or note of the drawer's lists: its icon and title, drawn selected when it
// is open; in the Favourites tab a star at its end. A tap opens it; a right click, a long press
// or the Menu key asks for its menu.
T.AbstractButton {
    id: row

    required property string recordId
    required property string title
    required property bool isNote
    required property bool isFavorite
    required property int index
    property bool isCurrent: false
    property bool showStar: false

    // `position` in scene coordinates.
    signal menuRequested(point position)
    signal starToggled()

    objectName: "conversationRow"
    implicitHeight: 44
    hoverEnabled: true
    focusPolicy: Qt.StrongFocus
    text: title

    Accessible.role: Accessible.ListItem
    Accessible.name: title
    Accessible.selected: isCurrent
    Keys.onReturnPressed: row.clicked()
    Keys.onEnterPressed: row.clicked()
    Keys.onMenuPressed: row.menuRequested(row.mapToItem(null, 24, row.height / 2))

    background: Rectangle {
        radius: 14
        color: row.isCurrent ? Theme.colors.shadeColor
             : row.pressed ? Theme.alpha(Theme.colors.appBarForeground, 0.08)
             : row.hovered ? Theme.alpha(Theme.colors.appBarForeground, 0.04) : "transparent"
        FocusRing {
            visible: row.visualFocus
            cornerRadius: 14
        }
    }

    contentItem: Item {
        KitIcon {
            id: icon
            anchors.left: parent.left
            anchors.leftMargin: 12
            anchors.verticalCenter: parent.verticalCenter
            size: 20
            glyph: row.isNote ? (Theme.dark ? "qrc:/zolvi/assets/icons/note-dark.svg" : "qrc:/zolvi/assets/icons/note.svg")
                              : (Theme.dark ? "qrc:/zolvi/assets/icons/conversation-dark.svg"
                                            : "qrc:/zolvi/assets/icons/conversation.svg")
            color: Theme.colors.appBarForeground
        }
        Text {
            objectName: "conversationRowTitle"
            anchors.left: icon.right
            anchors.leftMargin: 14
            anchors.right: star.visible ? star.left : parent.right
            anchors.rightMargin: 8
            anchors.verticalCenter: parent.verticalCenter
            // The line height's extra room lies under the line: centre the letters, not the box.
            anchors.verticalCenterOffset: (lineHeight - 1) * font.pixelSize / 2
            text: row.title
            horizontalAlignment: Text.AlignLeft
            elide: Text.ElideRight
            maximumLineCount: 1
            color: row.isCurrent ? Theme.colors.highlightColor : Theme.colors.appBarForeground
            font.family: Theme.fontFamily
            font.pixelSize: 15
            lineHeight: 1.4
        }
        PlatformIconButton {
            id: star
            objectName: "favoriteStar"
            visible: row.showStar
            anchors.right: parent.right
            anchors.rightMargin: 4
            anchors.verticalCenter: parent.verticalCenter
            iconName: "star"
            iconSize: 22
            iconColor: row.isFavorite ? "#FFC107" : Theme.colors.secondaryText
            tooltip: row.isFavorite ? "Remove from favorites" : "Add to favorites"
            contentItem: Item {
                KitIcon {
                    anchors.centerIn: parent
                    glyph: "star"
                    size: 22
                    filled: row.isFavorite
                    color: star.iconColor
                }
            }
            onClicked: row.starToggled()
        }
    }

    TapHandler {
        acceptedButtons: Qt.RightButton
        onTapped: (point) => row.menuRequested(row.mapToItem(null, point.position.x, point.position.y))
    }
    // A press held long enough opens the menu (and is no click).
    onPressAndHold: row.menuRequested(row.mapToItem(null, row.pressX, row.pressY))
}
