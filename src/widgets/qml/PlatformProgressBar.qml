import QtQuick
import Zolvi.Ui

// A linear progress bar: `value` from 0 to 1, or a sliding segment while `indeterminate`.
Item {
    id: bar

    property real value: 0
    property bool indeterminate: false

    implicitWidth: 240
    implicitHeight: 4
    clip: true
    Accessible.role: Accessible.ProgressBar
    Accessible.name: indeterminate ? "Working" : Math.round(value * 100) + "%"

    Rectangle {
        anchors.fill: parent
        radius: height / 2
        color: Theme.alpha(Theme.primary, 0.2)
    }
    Rectangle {
        id: fill
        visible: !bar.indeterminate
        LayoutMirroring.enabled: false
        width: parent.width * Math.max(0, Math.min(1, bar.value))
        height: parent.height
        radius: height / 2
        color: Theme.primary
    }
    Rectangle {
        id: segment
        visible: bar.indeterminate
        width: parent.width * 0.3
        height: parent.height
        radius: height / 2
        color: Theme.primary
        NumberAnimation on x {
            running: bar.indeterminate && bar.visible
            from: -segment.width
            to: bar.width
            duration: 1200
            loops: Animation.Infinite
        }
    }
}
