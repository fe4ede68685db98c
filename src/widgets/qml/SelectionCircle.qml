import QtQuick
import Zolvi.Ui

// The round mark of single-choice rows: filled with a check when selected, a ring otherwise.
Item {
    id: circle

    property bool selected: false
    property real diameter: 24
    property real checkSize: 16
    property color ringColor: "#9E9E9E"

    implicitWidth: diameter
    implicitHeight: diameter

    Rectangle {
        anchors.fill: parent
        radius: width / 2
        antialiasing: true
        color: circle.selected ? Theme.primary : "transparent"
        border.width: circle.selected ? 0 : 2
        border.color: circle.ringColor
    }
    KitIcon {
        anchors.centerIn: parent
        visible: circle.selected
        glyph: "check"
        size: circle.checkSize
        color: "white"
    }
}
