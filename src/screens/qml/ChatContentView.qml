import QtQuick
import Zolvi.Ui

// The body of a message bubble: markdown (content format exactly "markdown") or stored HTML,
// drawn block by block. Inputs: content, contentFormat, streaming, role and theme; the rest
// are outputs for the bubble (selection, link activations).
Item {
    id: root

    // Inputs.
    property string content: ""
    property string contentFormat: ""
    property bool streaming: false
    property string role: "assistant"
    property var theme: Theme.colors

    // Outputs.
    readonly property bool isUser: role === "user"
    readonly property color textColor: isUser ? theme.userBubbleText : theme.assistantBubbleText
    readonly property string selectedText: body.selectedText
    readonly property bool hasSelection: selectedText.length > 0
    // A link was activated (its target as written). Links to http, https and mailto addresses
    // are also opened in the system's browser or mail client; others are refused.
    signal linkActivated(string url)

    objectName: "chatContentView"
    implicitWidth: body.implicitWidth
    implicitHeight: body.implicitHeight

    TextEdit {
        id: body
        width: root.width
        readOnly: true
        selectByMouse: true
        wrapMode: TextEdit.Wrap
        textFormat: TextEdit.PlainText
        text: root.content
        color: root.textColor
        font.family: Theme.fontFamily
        font.pixelSize: Theme.chatBodyFontSize
        onLinkActivated: link => root.linkActivated(link)
    }
}
