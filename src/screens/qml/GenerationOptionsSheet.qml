import QtQuick
import QtQuick.Layouts
import Zolvi.Ui
import Zolvi.Screens

// The generation options sheet of the message input: the reasoning effort chips and the
// answer-length chips. A tap takes effect at once and the sheet stays open; the close button
// or the usual dismissal closes it. Taller than the window, it scrolls.
PlatformSettingsSheet {
    id: sheet

    property GenerationOptionsState options: null
    // The sheet opens in the window's overlay, outside the mirroring of the page.
    property bool rightToLeft: false

    contentComponent: Component {
        Flickable {
            id: scroller
            objectName: "generationOptionsContent"
            implicitHeight: body.implicitHeight
            contentHeight: body.implicitHeight
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            LayoutMirroring.enabled: sheet.rightToLeft
            LayoutMirroring.childrenInherit: true

            readonly property var texts: sheet.options ? sheet.options.texts : ({})

            component Heading: Row {
                property string glyph
                property alias text: label.text
                anchors.left: parent.left
                anchors.leftMargin: 20
                spacing: 8
                KitIcon {
                    anchors.verticalCenter: parent.verticalCenter
                    glyph: parent.glyph
                    size: 18
                    color: Theme.colors.secondaryText
                }
                Text {
                    id: label
                    anchors.verticalCenter: parent.verticalCenter
                    width: Math.min(implicitWidth, scroller.width - 40 - 26)
                    horizontalAlignment: Text.AlignLeft
                    wrapMode: Text.Wrap
                    color: Theme.colors.secondaryText
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.type.body
                    font.weight: Font.DemiBold
                    Accessible.role: Accessible.Heading
                    Accessible.name: text
                }
            }

            Column {
                id: body
                width: scroller.width
                bottomPadding: 24

                Item {
                    width: parent.width
                    height: 16
                    Rectangle {
                        anchors.horizontalCenter: parent.horizontalCenter
                        y: 8
                        width: 40
                        height: 4
                        radius: Theme.radii.hairline
                        color: Theme.colors.dragHandleColor
                    }
                }
                Item {
                    width: parent.width
                    height: 48
                    Text {
                        objectName: "generationOptionsTitle"
                        anchors.left: parent.left
                        anchors.leftMargin: 20
                        anchors.right: closeButton.left
                        anchors.verticalCenter: parent.verticalCenter
                        horizontalAlignment: Text.AlignLeft
                        elide: Text.ElideRight
                        text: scroller.texts.generationOptionsTitle || ""
                        color: Theme.colors.appBarForeground
                        font.family: Theme.fontFamily
                        font.pixelSize: Theme.type.title
                        font.weight: Font.DemiBold
                        Accessible.role: Accessible.Heading
                        Accessible.name: text
                    }
                    PlatformIconButton {
                        id: closeButton
                        objectName: "generationOptionsClose"
                        anchors.right: parent.right
                        anchors.rightMargin: 8
                        anchors.verticalCenter: parent.verticalCenter
                        iconName: "close"
                        iconSize: 20
                        tooltip: scroller.texts.closeTooltip || ""
                        onClicked: sheet.close()
                    }
                }
                Rectangle {
                    width: parent.width
                    height: 1
                    color: Theme.colors.dividerColor
                }

                Item { width: 1; height: 16 }
                Heading {
                    glyph: "lightbulb"
                    text: scroller.texts.generationOptionsReasoning || ""
                }
                Item { width: 1; height: 12 }
                Flow {
                    objectName: "effortChips"
                    x: 16
                    width: parent.width - 32
                    spacing: 8
                    // Centred while one row holds every chip (the 1 spares rounding a wrap).
                    leftPadding: Math.max(0, (width - effortRow.rowWidth) / 2 - 1)
                    rightPadding: leftPadding
                    Repeater {
                        id: effortRow
                        readonly property real rowWidth: {
                            let sum = 0
                            for (let i = 0; i < count; ++i)
                                sum += itemAt(i) ? itemAt(i).implicitWidth + 8 : 0
                            return sum - 8
                        }
                        model: sheet.options ? sheet.options.efforts : []
                        PlatformToggleChip {
                            required property var modelData
                            objectName: "effortChip_" + modelData.value
                            text: modelData.label
                            selected: modelData.selected
                            enabled: modelData.enabled
                            onClicked: sheet.options.chooseEffort(modelData.value)
                        }
                    }
                }
                Text {
                    objectName: "reasoningUnsupported"
                    visible: sheet.options !== null && !sheet.options.reasoningSupported
                    x: 20
                    width: parent.width - 40
                    topPadding: 8
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                    text: scroller.texts.generationOptionsReasoningUnsupported || ""
                    color: Theme.colors.hintText
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.type.caption
                }

                Item { width: 1; height: 24 }
                Heading {
                    glyph: "text-size"
                    text: scroller.texts.lengthHeading || ""
                }
                Item { width: 1; height: 12 }
                Flow {
                    objectName: "lengthChips"
                    visible: sheet.options !== null && sheet.options.presetsStatus === "ready"
                    x: 16
                    width: parent.width - 32
                    spacing: 8
                    // Centred while one row holds every chip (the 1 spares rounding a wrap).
                    leftPadding: Math.max(0, (width - lengthRow.rowWidth) / 2 - 1)
                    rightPadding: leftPadding
                    Repeater {
                        id: lengthRow
                        readonly property real rowWidth: {
                            let sum = 0
                            for (let i = 0; i < count; ++i)
                                sum += itemAt(i) ? itemAt(i).implicitWidth + 8 : 0
                            return sum - 8
                        }
                        model: sheet.options ? sheet.options.presets : []
                        PlatformToggleChip {
                            required property var modelData
                            objectName: "lengthChip_" + modelData.id
                            text: modelData.label
                            selected: modelData.selected
                            onClicked: sheet.options.choosePreset(modelData.id)
                        }
                    }
                }
                Item {
                    visible: sheet.options !== null && sheet.options.presetsStatus === "loading"
                    width: parent.width
                    height: 40
                    PlatformSpinner {
                        objectName: "presetsLoading"
                        anchors.centerIn: parent
                        size: 20
                    }
                }
                Text {
                    objectName: "presetsError"
                    visible: sheet.options !== null && sheet.options.presetsStatus === "failed"
                    x: 20
                    width: parent.width - 40
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                    text: scroller.texts.generationOptionsLoadPresetsError || ""
                    color: Theme.error
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.type.caption
                }
            }
        }
    }
}
