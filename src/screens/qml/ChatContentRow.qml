import QtQuick
import Zolvi.Ui

// One row of chat content (a paragraph or heading, a code block, a table, a rule or an image)
// with its list indent and marker and the bars of the quotes around it.
Item {
    id: row

    required property string kind
    required property string html
    required property string code
    required property string language
    required property string imageSource
    required property string imageAlt
    required property int listDepth
    required property int quoteDepth
    required property string alert
    required property bool hasMarker
    required property string markerKind
    required property string markerText
    required property real gapAbove
    required property int barsFromAbove
    required property real fontSize
    required property real lineHeight
    required property var tableRows
    required property var columnWidths
    // The row's text reads right to left: its marker, indent and quote bars go on the right.
    required property bool rightToLeft

    // The ChatContentView that shows the row.
    property Item view

    readonly property color textColor: view.textColor
    readonly property real quoteStep: 15 // a 3-wide bar and 12 of padding
    readonly property real contentX: quoteDepth * quoteStep + listDepth * view.indentStep
    readonly property real bodyLineHeight: view.bodySize * 1.6
    readonly property real bodyWidth: width - contentX
    // Read when the view measures itself (a binding would loop: wrapped text reports a
    // natural width that depends on the width it was given).
    function naturalWidth() {
        return contentX + (body.item ? body.item.implicitWidth : 0)
    }

    // Rich text puts a line's extra height under it; the last line's is not part of the
    // row, so the line height only spaces lines apart.
    readonly property real trailingLeading: kind === "text" ? (lineHeight - 1) * textMetrics.height : 0

    objectName: "contentRow"
    height: gapAbove + Math.max(0, body.height - trailingLeading)
    implicitHeight: height

    FontMetrics {
        id: textMetrics
        font.family: Theme.fontFamily
        font.pixelSize: Math.round(row.fontSize > 0 ? row.fontSize : row.view.bodySize)
    }

    Repeater {
        model: row.quoteDepth
        Rectangle {
            required property int index
            objectName: "quoteBar"
            x: row.rightToLeft ? row.width - width - index * row.quoteStep : index * row.quoteStep
            y: index < row.barsFromAbove ? 0 : row.gapAbove
            width: 3
            height: row.height - y
            color: index === row.quoteDepth - 1 && row.alert !== "" ? row.view.alertColor(row.alert)
                                                                    : Theme.alpha(row.textColor, 0.3)
        }
    }

    Item {
        id: marker
        objectName: "listMarker"
        visible: row.hasMarker
        x: row.rightToLeft ? row.width - row.contentX + row.view.indentStep - width : row.contentX - row.view.indentStep
        // The marker sits at the box's side next to the text.
        LayoutMirroring.enabled: row.rightToLeft
        LayoutMirroring.childrenInherit: true
        y: row.gapAbove
        width: row.view.markerBoxWidth
        height: row.bodyLineHeight

        Text {
            visible: row.markerKind === "text"
            anchors.right: parent.right
            text: row.markerText
            color: row.textColor
            font.family: Theme.fontFamily
            font.pixelSize: Math.round(row.view.bodySize)
            wrapMode: Text.NoWrap
            Accessible.ignored: true
        }
        Rectangle {
            visible: row.markerKind === "dot" || row.markerKind === "ring"
            anchors.right: parent.right
            anchors.rightMargin: 2
            y: row.view.bodySize * 0.62 - 3
            width: 6
            height: 6
            radius: height / 2
            color: row.markerKind === "dot" ? row.textColor : "transparent"
            border.width: row.markerKind === "ring" ? 1 : 0
            border.color: row.textColor
        }
        Text {
            visible: row.markerKind === "triangle"
            anchors.right: parent.right
            y: row.view.bodySize * 0.62 - height / 2
            text: "\u25B6"
            color: row.textColor
            font.pixelSize: Theme.type.glyph
            Accessible.ignored: true
        }
        Rectangle {
            objectName: "taskBox"
            visible: row.markerKind === "checked" || row.markerKind === "unchecked"
            readonly property bool checked: row.markerKind === "checked"
            anchors.right: parent.right
            y: Math.max(0, (row.bodyLineHeight - 18) / 2) - 2
            width: 18
            height: 18
            radius: Theme.radii.tiny
            color: checked ? Theme.extra.positive : "transparent"
            border.width: checked ? 0 : 2
            border.color: Theme.alpha(row.textColor, 0.6)
            Accessible.role: Accessible.CheckBox
            Accessible.checked: checked
            KitIcon {
                visible: parent.checked
                anchors.centerIn: parent
                glyph: "check"
                size: 16
                color: Theme.extra.onPrimary
            }
        }
    }

    Loader {
        id: body
        x: row.rightToLeft ? 0 : row.contentX
        y: row.gapAbove
        // Each body sets its own width: a Loader of a set width reads its item's implicit
        // width, and a text edit asked for one lays its text out a second time, unwrapped, on
        // every change (while an answer streams, on every redraw).
        sourceComponent: row.kind === "code" ? codeBlock
                       : row.kind === "rule" ? rule
                       : row.kind === "image" ? image
                       : row.kind === "table" ? table
                       : richText
    }

    Component {
        id: richText
        TextEdit {
            objectName: "contentText"
            width: row.bodyWidth
            readOnly: true
            selectByMouse: true
            activeFocusOnPress: true
            textFormat: TextEdit.RichText
            wrapMode: TextEdit.Wrap
            text: row.html
            color: row.quoteDepth > 0 ? Theme.alpha(row.textColor, 0.8) : row.textColor
            selectionColor: Theme.alpha(Theme.primary, 0.3)
            selectedTextColor: color
            font.family: Theme.fontFamily
            font.pixelSize: Math.round(row.view.bodySize)
            onLinkActivated: link => row.view.activateLink(link)
            onSelectedTextChanged: row.view.noteSelection(this)
            HoverHandler {
                cursorShape: parent.hoveredLink !== "" ? Qt.PointingHandCursor : Qt.IBeamCursor
            }
        }
    }

    // Tables: a line under the header and under every row, no vertical lines; columns take
    // their natural widths, shrunk in proportion (their cells wrap) when the row is narrower.
    Component {
        id: table
        Item {
            id: tableBox
            objectName: "contentTable"
            width: row.bodyWidth
            readonly property var widths: {
                const natural = row.columnWidths
                let total = 0
                for (let i = 0; i < natural.length; ++i)
                    total += natural[i]
                const scale = total > width && total > 0 ? width / total : 1
                return natural.map(w => Math.floor(w * scale))
            }
            implicitWidth: {
                let total = 0
                for (let i = 0; i < row.columnWidths.length; ++i)
                    total += row.columnWidths[i]
                return Math.ceil(total)
            }
            height: tableRowsColumn.height
            clip: true

            Column {
                id: tableRowsColumn
                Repeater {
                    model: row.tableRows
                    Item {
                        id: tableRow
                        required property var modelData
                        width: cells.width
                        height: cells.height + 1
                        Row {
                            id: cells
                            Repeater {
                                model: tableRow.modelData
                                TextEdit {
                                    required property var modelData
                                    required property int index
                                    width: tableBox.widths[index] !== undefined ? tableBox.widths[index] : 0
                                    leftPadding: 8
                                    rightPadding: 8
                                    topPadding: 4
                                    bottomPadding: 4
                                    readOnly: true
                                    selectByMouse: true
                                    textFormat: TextEdit.RichText
                                    wrapMode: TextEdit.Wrap
                                    text: modelData.html
                                    horizontalAlignment: modelData.align === "right" ? TextEdit.AlignRight
                                                       : modelData.align === "center" ? TextEdit.AlignHCenter
                                                       : TextEdit.AlignLeft
                                    color: row.textColor
                                    selectionColor: Theme.alpha(Theme.primary, 0.3)
                                    selectedTextColor: color
                                    font.family: Theme.fontFamily
                                    font.pixelSize: Math.round(row.view.bodySize)
                                    font.weight: modelData.header ? Font.Bold : Font.Normal
                                    onLinkActivated: link => row.view.activateLink(link)
                                    onSelectedTextChanged: row.view.noteSelection(this)
                                }
                            }
                        }
                        Rectangle {
                            anchors.bottom: parent.bottom
                            width: cells.width
                            height: 1
                            color: row.view.ruleColor
                        }
                    }
                }
            }
        }
    }

    Component {
        id: codeBlock
        Rectangle {
            id: codeBox
            objectName: "codeBlock"
            width: row.bodyWidth
            property bool copied: false
            // Code reads left to right in every window: the language at the left, Copy at the
            // right.
            LayoutMirroring.enabled: false
            LayoutMirroring.childrenInherit: true
            implicitWidth: codeText.implicitWidth + 32
            height: codeText.y + codeText.height + 16
            radius: Theme.radii.small
            color: row.view.codeBackground

            Text {
                x: 16
                y: 8
                text: row.language
                color: Theme.colors.secondaryText
                font.family: row.view.monoFamily
                font.pixelSize: Theme.type.small
            }
            Item {
                objectName: "copyCodeButton"
                anchors.right: parent.right
                anchors.rightMargin: 8
                y: 4
                width: 24
                height: 24
                Accessible.role: Accessible.Button
                Accessible.name: row.view.copyLabel()
                Accessible.onPressAction: copyArea.clicked(null)
                KitIcon {
                    anchors.centerIn: parent
                    glyph: codeBox.copied ? "check" : "copy"
                    size: 16
                    color: copyArea.containsMouse ? row.textColor : Theme.colors.secondaryText
                }
                MouseArea {
                    id: copyArea
                    anchors.fill: parent
                    hoverEnabled: true
                    cursorShape: Qt.PointingHandCursor
                    onClicked: {
                        row.view.copyCode(row.code)
                        codeBox.copied = true
                        copiedReset.restart()
                    }
                }
                Timer {
                    id: copiedReset
                    interval: 1500
                    onTriggered: codeBox.copied = false
                }
            }
            TextEdit {
                id: codeText
                objectName: "codeText"
                x: 16
                // Under the language line; without one, beside the copy button.
                y: row.language !== "" ? 28 : 16
                width: parent.width - 32 - (row.language !== "" ? 0 : 24)
                readOnly: true
                selectByMouse: true
                textFormat: TextEdit.RichText
                wrapMode: TextEdit.WrapAnywhere
                text: row.html
                color: row.view.codeTextColor
                selectionColor: Theme.alpha(Theme.primary, 0.3)
                selectedTextColor: color
                font.family: row.view.monoFamily
                font.pixelSize: Math.round(row.view.bodySize * 0.9)
                onSelectedTextChanged: row.view.noteSelection(this)
            }
        }
    }

    Component {
        id: rule
        Rectangle {
            objectName: "contentRule"
            width: row.bodyWidth
            implicitWidth: 0
            height: 1
            color: row.view.ruleColor
        }
    }

    Component {
        id: image
        Item {
            objectName: "contentImage"
            width: row.bodyWidth
            implicitWidth: picture.status === Image.Ready ? picture.implicitWidth : alt.implicitWidth
            height: picture.status === Image.Ready ? picture.height : alt.implicitHeight
            Image {
                id: picture
                asynchronous: true
                cache: true
                source: row.imageSource
                fillMode: Image.PreserveAspectFit
                width: Math.min(implicitWidth, parent.width)
                height: implicitWidth > 0 ? width * implicitHeight / implicitWidth : 0
                Accessible.role: Accessible.Graphic
                Accessible.name: row.imageAlt
            }
            Text {
                id: alt
                visible: picture.status !== Image.Ready
                width: parent.width
                wrapMode: Text.Wrap
                text: row.imageAlt !== "" ? row.imageAlt : " "
                color: Theme.colors.secondaryText
                font.family: Theme.fontFamily
                font.pixelSize: row.view.bodySize * 0.9
                font.italic: true
            }
        }
    }
}
