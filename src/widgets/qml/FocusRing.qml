import QtQuick
import Zolvi.Ui

// The keyboard focus outline drawn around a control (fill its parent).
Rectangle {
    property real cornerRadius: 8

    anchors.fill: parent
    anchors.margins: -3
    radius: cornerRadius + 3
    color: "transparent"
    border.width: 2
    border.color: Theme.alpha(Theme.primary, 0.85)
    antialiasing: true
}
