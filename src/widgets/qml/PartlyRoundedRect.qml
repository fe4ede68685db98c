import QtQuick

// A rectangle whose top corners, bottom corners, or both are rounded.
Item {
    id: box

    property real radius: 0
    property bool roundTop: true
    property bool roundBottom: true
    property color color: "transparent"
    property color borderColor: "transparent"
    property real borderWidth: 0

    readonly property bool anyRound: radius > 0 && (roundTop || roundBottom)

    clip: anyRound && !(roundTop && roundBottom)

    Rectangle {
        readonly property real extendTop: box.anyRound && !box.roundTop ? box.radius + box.borderWidth : 0
        readonly property real extendBottom: box.anyRound && !box.roundBottom ? box.radius + box.borderWidth : 0

        y: -extendTop
        width: box.width
        height: box.height + extendTop + extendBottom
        radius: box.anyRound ? box.radius : 0
        antialiasing: true
        color: box.color
        border.width: box.borderWidth
        border.color: box.borderColor
    }
    // The straight edges that the clipped rectangle loses.
    Rectangle {
        visible: box.anyRound && !box.roundTop && box.borderWidth > 0
        width: box.width
        height: box.borderWidth
        color: box.borderColor
    }
    Rectangle {
        visible: box.anyRound && !box.roundBottom && box.borderWidth > 0
        y: box.height - box.borderWidth
        width: box.width
        height: box.borderWidth
        color: box.borderColor
    }
}
