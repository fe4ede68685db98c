import QtQuick
import QtQuick.Templates as T
import Zolvi.Ui

// A slider row: the title with the value's label, the slider, and the end labels. The slider
// shows `value` clamped into min..max; the label is made from the value as given.
Item {
    id: tile

    property string title
    property real value: 0
    property real min: 0
    property real max: 1
    property int divisions: 0
    property string minLabel
    property string maxLabel
    property var valueLabel: function(v) { return String(v) }
    signal changed(real value)

    implicitWidth: 320
    implicitHeight: column.implicitHeight + 16

    Column {
        id: column
        x: 8
        y: 8
        width: parent.width - 16
        spacing: 4

        Item {
            width: parent.width
            height: Math.max(titleText.implicitHeight, valueText.implicitHeight)
            Text {
                id: titleText
                anchors.left: parent.left
                width: parent.width - valueText.implicitWidth - 8
                horizontalAlignment: Text.AlignLeft
                text: tile.title
                elide: Text.ElideRight
                color: Theme.colors.appBarForeground
                font.family: Theme.fontFamily
                font.pixelSize: 14
                font.weight: Font.Medium
            }
            Text {
                id: valueText
                objectName: "sliderValueLabel"
                anchors.right: parent.right
                text: tile.valueLabel(tile.value)
                color: Theme.colors.secondaryText
                font.family: Theme.fontFamily
                font.pixelSize: 12
            }
        }

        T.Slider {
            id: slider
            objectName: "slider"
            width: parent.width
            implicitHeight: 32
            from: tile.min
            to: tile.max
            stepSize: tile.divisions > 0 ? (tile.max - tile.min) / tile.divisions : 0
            snapMode: tile.divisions > 0 ? T.Slider.SnapAlways : T.Slider.NoSnap
            value: Math.min(tile.max, Math.max(tile.min, tile.value))
            focusPolicy: Qt.StrongFocus
            hoverEnabled: true

            Accessible.role: Accessible.Slider
            Accessible.name: tile.title

            onMoved: {
                tile.changed(value)
                // The owner decides the value: show what it hands back.
                value = Qt.binding(() => Math.min(tile.max, Math.max(tile.min, tile.value)))
            }

            background: Item {
                x: slider.leftPadding
                y: slider.topPadding + slider.availableHeight / 2 - 2
                width: slider.availableWidth
                height: 4
                Rectangle {
                    anchors.fill: parent
                    radius: 2
                    color: Theme.alpha(Theme.primary, 0.24)
                }
                // The filled part runs from the slider's start to the handle: from the right
                // end when the layout reads right to left.
                Rectangle {
                    objectName: "sliderFill"
                    x: slider.mirrored ? parent.width - width : 0
                    width: slider.position * parent.width
                    height: parent.height
                    radius: 2
                    color: Theme.primary
                }
            }

            handle: Item {
                objectName: "sliderHandle"
                x: slider.leftPadding + slider.visualPosition * (slider.availableWidth - width)
                y: slider.topPadding + slider.availableHeight / 2 - height / 2
                width: 16
                height: 16
                SoftShadow {
                    anchors.fill: parent
                    radius: 8
                    offsetY: slider.pressed ? 3 : 1
                    blur: slider.pressed ? 12 : 3
                    color: Qt.rgba(0, 0, 0, 0.2)
                }
                Rectangle {
                    anchors.fill: parent
                    radius: 8
                    color: Theme.primary
                }
                FocusRing {
                    visible: slider.visualFocus
                    cornerRadius: 8
                }
            }
        }

        Item {
            width: parent.width
            height: Math.max(minText.implicitHeight, maxText.implicitHeight)
            Text {
                id: minText
                anchors.left: parent.left
                text: tile.minLabel
                color: Theme.colors.secondaryText
                font.family: Theme.fontFamily
                font.pixelSize: 12
            }
            Text {
                id: maxText
                anchors.right: parent.right
                text: tile.maxLabel
                color: Theme.colors.secondaryText
                font.family: Theme.fontFamily
                font.pixelSize: 12
            }
        }
    }
}
