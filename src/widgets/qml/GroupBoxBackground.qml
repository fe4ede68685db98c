import QtQuick
import Zolvi.Ui

// The rounded box behind grouped rows: a soft sheen from the top, a hairline edge and a soft
// drop shadow; `strength` scales the shading.
Item {
    id: box

    property real strength: 1
    property bool bottomLine: false

    SoftShadow {
        anchors.fill: parent
        radius: 12
        offsetY: 2
        blur: 10
        color: Qt.rgba(0, 0, 0, (Theme.dark ? 0.22 : 0.045) * box.strength)
    }
    Rectangle {
        anchors.fill: parent
        radius: 12
        antialiasing: true
        color: Theme.colors.surfaceColor
        border.width: 1
        border.color: Theme.colors.dividerColor
    }
    Rectangle {
        anchors.fill: parent
        anchors.margins: 1
        radius: 11
        antialiasing: true
        gradient: Gradient {
            GradientStop { position: 0; color: Qt.rgba(1, 1, 1, (Theme.dark ? 0.035 : 0.45) * box.strength) }
            GradientStop { position: 0.6; color: Qt.rgba(1, 1, 1, 0) }
        }
    }
    // A faint light line just under the bottom edge.
    Rectangle {
        visible: box.bottomLine
        x: 12
        y: parent.height
        width: parent.width - 24
        height: 1
        color: Qt.rgba(1, 1, 1, Theme.dark ? 0.05 : 0.7)
    }
}
