import QtQuick
import Zolvi.Ui

// A card: radius 12, 6 above and below, its children in a start-aligned column with 8 of padding.
Item {
    id: card

    default property alias content: column.data
    property real spacing: 0

    implicitWidth: column.implicitWidth + 16
    implicitHeight: column.implicitHeight + 16 + 12

    SoftShadow {
        anchors.fill: box
        radius: 12
        offsetY: 1
        blur: 3
        color: Qt.rgba(0, 0, 0, Theme.dark ? 0.3 : 0.12)
    }
    Rectangle {
        id: box
        y: 6
        width: card.width
        height: card.height - 12
        radius: 12
        antialiasing: true
        color: Theme.colors.surfaceColor

        Column {
            id: column
            x: 8
            y: 8
            width: parent.width - 16
            spacing: card.spacing
        }
    }
}
