import QtQuick

// A soft drop shadow under a rounded box, drawn as a few widening translucent layers so it
// looks the same with every scene graph backend.
Item {
    id: shadow

    property real radius: 0
    property real offsetY: 0
    property real blur: 8
    property color color: Qt.rgba(0, 0, 0, 0.1)

    readonly property int steps: Math.max(1, Math.min(6, Math.round(blur / 3)))

    Repeater {
        model: shadow.color.a > 0 ? shadow.steps : 0

        Rectangle {
            readonly property real spread: shadow.blur / 2 * (index + 1) / shadow.steps

            x: -spread
            y: shadow.offsetY - spread
            width: shadow.width + 2 * spread
            height: shadow.height + 2 * spread
            radius: shadow.radius + spread
            antialiasing: true
            color: Qt.rgba(shadow.color.r, shadow.color.g, shadow.color.b, shadow.color.a / shadow.steps)
        }
    }
}
