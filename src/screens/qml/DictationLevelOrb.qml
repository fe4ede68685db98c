import QtQuick
import Zolvi.Ui

// The level orb: a disc that swells with the microphone level (0 to 10), green while speech is
// heard, grey while muted or not yet ready.
Item {
    id: orb

    property real level: 0
    property bool muted: false
    property bool speechActive: false
    property bool ready: false

    readonly property color tint: muted || !ready ? "#9E9E9E" : speechActive ? "#4CAF50" : "#42A5F5"

    Rectangle {
        anchors.centerIn: parent
        width: orb.width * (0.55 + 0.45 * Math.min(Math.max(orb.muted ? 0 : orb.level, 0), 10) / 10)
        height: width
        radius: width / 2
        color: Theme.alpha(orb.tint, 0.25)
        Behavior on width { NumberAnimation { duration: 80 } }
    }
    Rectangle {
        anchors.centerIn: parent
        width: orb.width * 0.5
        height: width
        radius: width / 2
        color: orb.tint
    }
}
