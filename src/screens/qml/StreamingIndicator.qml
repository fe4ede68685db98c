import QtQuick
import Zolvi.Ui

// Three pulsing dots while an answer streams in: each dot's phase is a fifth of the cycle
// behind the one before it.
Row {
    id: indicator

    property real t: 0

    NumberAnimation on t {
        from: 0
        to: 1
        duration: 1200
        loops: Animation.Infinite
        running: indicator.visible
    }

    Repeater {
        model: 3
        Item {
            required property int index
            readonly property real w: Math.sin(((indicator.t + 0.2 * index) % 1) * Math.PI)
            width: 12
            height: 8
            Rectangle {
                x: 2
                width: 8
                height: 8
                radius: Theme.radii.small
                color: Theme.extra.mutedIcon
                opacity: 0.3 + 0.7 * parent.w
                scale: 0.8 + 0.4 * parent.w
            }
        }
    }
}
