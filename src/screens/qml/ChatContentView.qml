import QtQuick
import Zolvi.Ui
import Zolvi.Screens

// The body of a message bubble: markdown (content format exactly "markdown") or stored HTML,
// drawn block by block. Inputs: content, contentFormat (or contentSource), streaming, role and
// theme; the rest are outputs for the bubble (selection, link activations).
Item {
    id: root

    // Inputs.
    property string content: ""
    property string contentFormat: ""
    property bool streaming: false
    // While set, the text and its format come from here instead (an answer that streams in:
    // its text is not handed through QML on every redraw).
    property StreamingContent contentSource: null
    property string role: "assistant"
    property var theme: Theme.colors
    // The widest the view is ever given: measuring its natural width stops at a row this wide.
    property real widthLimit: Infinity

    // Outputs.
    readonly property bool isUser: role === "user"
    readonly property color textColor: isUser ? theme.userBubbleText : theme.assistantBubbleText
    readonly property string selectedText: selectionOwner ? selectionOwner.selectedText : ""
    readonly property bool hasSelection: selectedText.length > 0
    // A link was activated (its target as written). Links to http, https and mailto addresses
    // are also opened in the system's browser or mail client; others are refused.
    signal linkActivated(string url)

    // For the rows.
    readonly property real bodySize: Theme.chatBodyFontSize
    readonly property real indentStep: rows.indentStep
    readonly property real markerBoxWidth: rows.markerBoxWidth
    readonly property string monoFamily: rows.monoFontFamily
    readonly property color codeBackground: isUser ? Theme.alpha(textColor, 0.12) : theme.scaffoldBackground
    readonly property color codeTextColor: isUser ? textColor : Theme.extra.codeText
    readonly property color ruleColor: theme.lightDividerColor
    property Item selectionOwner: null

    function activateLink(url) {
        root.linkActivated(url)
        MessageDisplay.openLink(url)
    }
    function copyCode(code) {
        rows.copyText(code)
    }
    function alertColor(kind) {
        return rows.alertColor(kind)
    }
    function copyLabel() {
        return rows.text("actionCopy")
    }
    // One selection at a time: selecting in one row clears the others.
    function noteSelection(edit) {
        if (edit.selectedText.length > 0) {
            if (selectionOwner && selectionOwner !== edit)
                selectionOwner.deselect()
            selectionOwner = edit
        } else if (selectionOwner === edit) {
            selectionOwner = null
        }
    }
    // The widest row's natural width, measured after the rows settled (rows change their
    // widths while they lay themselves out).
    function measureNaturalWidth() {
        let widest = 0
        // A long answer has a full-width row early on: the rows after it need no measuring
        // (each redraw of a streaming answer would otherwise measure every row again).
        for (let i = 0; i < repeater.count && widest < root.widthLimit; ++i) {
            const item = repeater.itemAt(i)
            if (item)
                widest = Math.max(widest, item.naturalWidth())
        }
        column.naturalWidthHint = Math.ceil(widest)
    }

    objectName: "chatContentView"
    implicitWidth: column.naturalWidthHint
    implicitHeight: column.implicitHeight

    ChatContentModel {
        id: rows
        content: root.content
        markdown: root.contentFormat === "markdown"
        streaming: root.streaming
        source: root.contentSource
        user: root.isUser
        textColor: root.textColor
        colors: root.theme
        bodyFontSize: root.bodySize
    }

    // Measures once the rows settled. A timer of the view's own, not Qt.callLater: a bubble that
    // scrolls out of the chat list is destroyed, and a call queued for it must go with it.
    Timer {
        id: measureLater
        interval: 0
        onTriggered: root.measureNaturalWidth()
    }

    Column {
        id: column
        property real naturalWidthHint: 0
        width: root.width

        Repeater {
            id: repeater
            model: rows
            delegate: ChatContentRow {
                view: root
                width: column.width
                onHeightChanged: measureLater.restart()
            }
            onItemAdded: measureLater.restart()
            onItemRemoved: measureLater.restart()
        }
    }
}
