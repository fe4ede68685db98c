import QtQuick
import Zolvi.Ui
import Zolvi.Screens

// The rich-text editor of a note field or a message, over the editor state's controller: the
// text, the list markers and checkboxes drawn beside list lines, and the keys of the toolbar.
// Enter adds a line break; nothing here saves.
Item {
    id: root

    required property NoteEditorState editor
    readonly property InlineEditorController controller: editor.controller
    property bool isUser: false
    // "Title" or "Note" on a note card; none for a message.
    property string placeholder: ""
    readonly property color textColor: isUser ? Theme.colors.userBubbleText : Theme.colors.assistantBubbleText
    readonly property alias textEdit: textEdit
    // The find bar asks for it (Ctrl+F).
    signal findRequested()
    property bool _attached: false

    implicitHeight: Math.max(textEdit.implicitHeight, placeholderText.implicitHeight)

    function selectionStart() { return textEdit.selectionStart }
    function selectionEnd() { return textEdit.selectionEnd }
    // The toolbar's actions apply to the selection and give the keyboard focus back.
    function toggleInline(key, value) {
        if (!controller)
            return
        controller.toggleInline(key, value === undefined ? true : value, textEdit.selectionStart, textEdit.selectionEnd)
        textEdit.forceActiveFocus()
    }

    Binding {
        target: root.controller
        property: "textColor"
        value: root.textColor
        when: root.controller !== null
    }
    Binding {
        target: root.controller
        property: "codeBackground"
        value: root.isUser ? Theme.alpha(root.textColor, 0.12) : Theme.colors.codeBlockBackground
        when: root.controller !== null
    }
    Binding {
        target: root.controller
        property: "fontFamily"
        value: Theme.fontFamily
        when: root.controller !== null
    }

    TextEdit {
        id: textEdit
        objectName: "inlineEditorText"
        width: root.width
        textFormat: TextEdit.RichText
        wrapMode: TextEdit.Wrap
        // Each line takes the direction of its own text, as chat content does; the screen's
        // mirroring would turn every line right to left.
        LayoutMirroring.enabled: false
        selectByMouse: true
        persistentSelection: true
        color: root.textColor
        selectionColor: Theme.alpha(Theme.primary, 0.3)
        selectedTextColor: root.textColor
        font.family: Theme.fontFamily
        font.pixelSize: root.controller ? Math.round(root.controller.bodySize + (root.controller.titleMode ? 6 : 0)) : 16
        font.weight: root.controller && root.controller.titleMode ? Font.DemiBold : Font.Normal
        Accessible.role: Accessible.EditableText
        Accessible.name: root.placeholder !== "" ? root.placeholder : root.editor.tr("actionEdit")

        Component.onCompleted: {
            if (!root.controller)
                return
            root.controller.attach(textDocument)
            root._attached = true
            cursorPosition = root.controller.initialCursorPosition
            forceActiveFocus()
        }
        // Links in the editor open nothing.
        onLinkActivated: (link) => {}

        Keys.onPressed: (event) => {
            const ctrl = (event.modifiers & Qt.ControlModifier) !== 0
            if (event.matches(StandardKey.Paste)) {
                // HTML on the clipboard goes through the editor's conversion; without any the
                // state asks for a plain paste (onPlainPasteRequested).
                root.editor.pasteHtml(selectionStart, selectionEnd)
                event.accepted = true
                return
            }
            if (!ctrl)
                return
            if (event.key === Qt.Key_B) {
                root.toggleInline("bold")
                event.accepted = true
            } else if (event.key === Qt.Key_I) {
                root.toggleInline("italic")
                event.accepted = true
            } else if (event.key === Qt.Key_F) {
                root.findRequested()
                event.accepted = true
            }
        }
    }

    Connections {
        target: root.editor
        function onCursorRequested(position) {
            textEdit.cursorPosition = position
            textEdit.forceActiveFocus()
        }
        function onPlainPasteRequested() { textEdit.paste() }
    }

    Text {
        id: placeholderText
        visible: textEdit.length === 0 && root.placeholder !== ""
        text: root.placeholder
        color: Theme.colors.hintText
        font: textEdit.font
    }

    // Markers of list lines, in the column before each line's text. Read once the text holds
    // the document: read before, they would lay out the controller's own one, never shown.
    Repeater {
        model: root.controller && root._attached ? root.controller.markers : []
        delegate: Item {
            id: marker
            required property var modelData
            readonly property string kind: modelData.kind
            readonly property real unit: root.controller ? root.controller.listUnit : 18
            objectName: "listMarker_" + kind
            // Placed from the line's own direction, not the screen's.
            LayoutMirroring.enabled: false
            x: modelData.rightToLeft ? root.width - modelData.x - width : modelData.x
            y: modelData.y
            width: modelData.width
            height: modelData.height

            Rectangle {
                visible: marker.kind === "dot" || marker.kind === "ring"
                anchors.centerIn: parent
                width: 6
                height: 6
                radius: 3
                color: marker.kind === "dot" ? root.textColor : "transparent"
                border.width: marker.kind === "ring" ? 1 : 0
                border.color: root.textColor
            }
            KitIcon {
                visible: marker.kind === "triangle"
                anchors.centerIn: parent
                glyph: "qrc:/zolvi/assets/icons/play-arrow.svg"
                size: 11
                color: root.textColor
            }
            Text {
                visible: marker.kind === "number"
                // Right-aligned in the column, a third of a unit before the text.
                x: marker.modelData.rightToLeft ? marker.unit / 3 : parent.width - marker.unit / 3 - width
                anchors.verticalCenter: parent.verticalCenter
                text: marker.modelData.text
                color: root.textColor
                font.family: Theme.fontFamily
                font.pixelSize: root.controller ? Math.round(root.controller.bodySize) : 16
                horizontalAlignment: Text.AlignRight
            }
            Rectangle {
                objectName: "checklistBox"
                visible: marker.kind === "checked" || marker.kind === "unchecked"
                anchors.centerIn: parent
                width: 14
                height: 14
                radius: 3
                color: marker.kind === "checked" ? "#4CAF50" : "transparent"
                border.width: marker.kind === "checked" ? 0 : 1.5
                border.color: Theme.alpha(root.textColor, 0.6)
                KitIcon {
                    visible: marker.kind === "checked"
                    anchors.centerIn: parent
                    glyph: "check"
                    size: 12
                    color: "white"
                }
                // A mouse area takes the click: the screen's own tap handler would take the focus.
                MouseArea {
                    anchors.fill: parent
                    anchors.margins: -4
                    cursorShape: Qt.PointingHandCursor
                    onClicked: {
                        const position = marker.modelData.position
                        textEdit.forceActiveFocus()
                        root.controller.toggleChecked(position)
                    }
                }
            }
        }
    }
}
