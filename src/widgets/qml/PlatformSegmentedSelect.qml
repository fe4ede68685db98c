import QtQuick
import QtQuick.Templates as T
import Zolvi.Ui

// A single-choice list in one group box. `options` is a list of { value, label }; a tap on a
// row (also on the selected one) emits `changed(value)`.
Item {
    id: select

    property var options: []
    property var value
    signal changed(var value)

    implicitWidth: 280
    implicitHeight: rows.implicitHeight

    GroupBoxBackground {
        anchors.fill: parent
        strength: 1
    }

    Column {
        id: rows
        width: parent.width

        Repeater {
            model: select.options

            Column {
                id: entry
                required property var modelData
                required property int index
                readonly property bool first: index === 0
                readonly property bool last: index === select.options.length - 1
                readonly property bool selected: modelData.value === select.value

                width: rows.width

                T.AbstractButton {
                    id: row
                    objectName: "segmentRow"
                    width: parent.width
                    implicitHeight: Math.max(44, label.implicitHeight + topPadding + bottomPadding)
                    leftPadding: 16
                    rightPadding: 16
                    topPadding: 12
                    bottomPadding: 12
                    hoverEnabled: true
                    focusPolicy: Qt.StrongFocus

                    Accessible.role: Accessible.RadioButton
                    Accessible.checkable: true
                    Accessible.checked: entry.selected
                    Accessible.name: entry.modelData.label
                    Keys.onReturnPressed: row.clicked()
                    Keys.onEnterPressed: row.clicked()
                    onClicked: select.changed(entry.modelData.value)

                    background: Item {
                        PartlyRoundedRect {
                            anchors.fill: parent
                            radius: 12
                            roundTop: entry.first
                            roundBottom: entry.last
                            color: entry.selected
                                   ? Theme.blend(Theme.alpha(Theme.primary, Theme.dark ? 0.18 : 0.08), Theme.colors.surfaceColor)
                                   : Theme.alpha(Theme.colors.surfaceColor, 0)
                            borderColor: entry.selected ? Theme.alpha(Theme.primary, Theme.dark ? 0.45 : 0.24)
                                                        : Theme.alpha(Theme.primary, 0)
                            borderWidth: 1.5
                            Behavior on color { ColorAnimation { duration: 180 } }
                            Behavior on borderColor { ColorAnimation { duration: 180 } }
                        }
                        PartlyRoundedRect {
                            anchors.fill: parent
                            radius: 12
                            roundTop: entry.first
                            roundBottom: entry.last
                            color: Theme.alpha(Theme.primary, row.pressed ? 0.12 : row.hovered ? 0.05 : 0)
                        }
                        FocusRing {
                            visible: row.visualFocus
                            anchors.margins: 2
                            cornerRadius: 10
                        }
                    }

                    contentItem: Item {
                        implicitHeight: Math.max(circle.height, label.implicitHeight)
                        SelectionCircle {
                            id: circle
                            // Anchored, not placed, so that a right-to-left layout mirrors it.
                            anchors.left: parent.left
                            anchors.verticalCenter: parent.verticalCenter
                            selected: entry.selected
                            diameter: 20
                            checkSize: 14
                            ringColor: Qt.rgba(0x9E / 255, 0x9E / 255, 0x9E / 255, 0.8)
                        }
                        Text {
                            id: label
                            anchors.verticalCenter: parent.verticalCenter
                            anchors.left: parent.left
                            anchors.leftMargin: circle.width + 10
                            width: parent.width - anchors.leftMargin
                            horizontalAlignment: Text.AlignLeft
                            text: entry.modelData.label
                            wrapMode: Text.Wrap
                            color: Theme.colors.appBarForeground
                            font.family: Theme.fontFamily
                            font.pixelSize: 15
                        }
                    }
                }

                Rectangle {
                    objectName: "segmentDivider"
                    visible: !entry.last
                    x: 14
                    width: parent.width - 28
                    height: 1
                    color: Theme.colors.dividerColor
                }
            }
        }
    }
}
