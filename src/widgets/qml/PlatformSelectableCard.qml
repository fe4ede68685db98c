import QtQuick
import QtQuick.Templates as T
import Zolvi.Ui

// A card row that can be chosen: the selection circle, the content, and an optional trailing
// control. A tap anywhere (or Space/Enter) emits `clicked`.
T.AbstractButton {
    id: card

    property bool isSelected: false
    property Item trailing: null
    property real margin: 0
    property string accessibleName
    default property alias content: contentColumn.data

    readonly property real elevation: isSelected ? 4 : 1
    property real _shadowElevation: elevation
    Behavior on _shadowElevation { NumberAnimation { duration: 200 } }

    implicitWidth: leftPadding + rightPadding + 36 + contentColumn.implicitWidth
                   + (trailing ? 12 + trailingSlot.width : 0)
    implicitHeight: topPadding + bottomPadding + Math.max(24, contentColumn.implicitHeight, trailingSlot.height)
    topInset: margin
    bottomInset: margin
    leftInset: margin
    rightInset: margin
    padding: margin + 16
    hoverEnabled: true
    focusPolicy: Qt.StrongFocus

    Accessible.role: Accessible.RadioButton
    Accessible.checkable: true
    Accessible.checked: isSelected
    Accessible.name: accessibleName
    Keys.onReturnPressed: card.clicked()
    Keys.onEnterPressed: card.clicked()

    background: Item {
        SoftShadow {
            anchors.fill: parent
            radius: 12
            offsetY: card._shadowElevation * 0.75
            blur: card._shadowElevation * 3
            color: Qt.rgba(0, 0, 0, Theme.dark ? 0.34 : 0.10 + 0.02 * card._shadowElevation)
        }
        Rectangle {
            anchors.fill: parent
            radius: 12
            antialiasing: true
            color: card.pressed ? Theme.blend(Theme.alpha(Theme.colors.appBarForeground, 0.05), Theme.colors.surfaceColor)
                                : Theme.colors.surfaceColor
            border.width: card.isSelected ? 2 : 1
            border.color: card.isSelected ? Theme.primary : (Theme.dark ? "#757575" : "#E0E0E0")
        }
        FocusRing {
            visible: card.visualFocus
            cornerRadius: 12
        }
    }

    contentItem: Item {
        // Anchored, not placed with x: the circle leads in either reading direction.
        SelectionCircle {
            id: circle
            objectName: "cardCircle"
            anchors.left: parent.left
            selected: card.isSelected
            diameter: 24
            checkSize: 16
        }
        Column {
            id: contentColumn
            objectName: "cardContent"
            anchors.left: circle.right
            anchors.leftMargin: 12
            width: parent.width - circle.width - 12 - (card.trailing ? 12 + trailingSlot.width : 0)
        }
        Item {
            id: trailingSlot
            anchors.right: parent.right
            width: card.trailing ? Math.max(card.trailing.implicitWidth, card.trailing.width) : 0
            height: card.trailing ? Math.max(card.trailing.implicitHeight, card.trailing.height) : 0
            children: card.trailing ? [card.trailing] : []
        }
    }
}
