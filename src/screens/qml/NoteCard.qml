import QtQuick
import Zolvi.Ui
import Zolvi.Screens

// A note in the message list: its title (the conversation's label) and its body (the note
// message's HTML) on a card, each shown as its draft while one exists, each opening its field
// in the inline editor on a tap (by the notes' edit mode) or through the edit icon.
Item {
    id: card

    required property ChatScreenState chat
    readonly property NoteEditorState editor: chat.editor
    property string messageId
    property string conversationId
    property string content
    property string contentFormat: "html"
    // The last message of a note conversation gets room under it.
    property bool roomBelow: false
    // The view of the open editor, when one of this note's fields is open.
    readonly property InlineEditor openEditor: titleEditorLoader.item || bodyEditorLoader.item

    readonly property bool editingThis: editor.editingMessageId === messageId
    readonly property bool editingTitle: editingThis && editor.editingField === "title" && editor.controller !== null
    readonly property bool editingBody: editingThis && editor.editingField === "body" && editor.controller !== null
    readonly property string mode: chat.noteEditMode
    readonly property string title: {
        const draft = (editor.draftsRevision, editor.titleDraftText(conversationId))
        if (draft !== undefined && draft !== null)
            return draft.trim()
        return ((chat.conversationIds, chat.conversationRecord(conversationId)).label || "")
    }
    readonly property string bodyHtml: {
        const draft = (editor.draftsRevision, editor.bodyDraftHtml(messageId))
        return draft !== undefined && draft !== null ? draft : content
    }
    readonly property bool bodyEmpty: editor.plainText(bodyHtml, bodyHtml === content ? contentFormat : "html") === ""

    implicitHeight: box.height + 12 + (icons.visible ? icons.height + 4 : 0)

    function _open(field) { editor.editMessage(messageId, field) }
    function _tapOpens() { return editingThis || mode === "singleTap" }

    Rectangle {
        id: box
        objectName: "noteCard"
        y: 6
        width: parent.width
        height: inner.height + 16 + (card.roomBelow ? 72 : 16)
        radius: 12
        color: Theme.colors.surfaceColor

        Column {
            id: inner
            x: 8
            y: 16
            width: parent.width - 16
            spacing: 4

            // Title line.
            Loader {
                id: titleEditorLoader
                active: card.editingTitle
                visible: active
                width: parent.width
                sourceComponent: InlineEditor {
                    objectName: "noteTitleEditor"
                    editor: card.editor
                    placeholder: "Title"
                }
            }
            Text {
                id: titleText
                objectName: "noteTitle"
                visible: !card.editingTitle
                width: parent.width
                text: card.title !== "" ? card.title : "Title"
                color: card.title !== "" ? Theme.colors.assistantBubbleText : Theme.colors.hintText
                font.family: Theme.fontFamily
                font.pixelSize: Math.round(Theme.chatBodyFontSize + 6)
                font.weight: Font.DemiBold
                wrapMode: Text.Wrap
                textFormat: Text.PlainText
                // Mouse areas take the clicks: the screen's tap handler would take the focus from
                // the editor they open.
                MouseArea {
                    anchors.fill: parent
                    onClicked: if (card._tapOpens()) card._open("title")
                    onDoubleClicked: if (card.mode === "doubleTap") card._open("title")
                }
            }

            // Body.
            Loader {
                id: bodyEditorLoader
                active: card.editingBody
                visible: active
                width: parent.width
                sourceComponent: InlineEditor {
                    objectName: "noteBodyEditor"
                    editor: card.editor
                    placeholder: "Note"
                }
            }
            Text {
                objectName: "noteBodyPlaceholder"
                visible: !card.editingBody && card.bodyEmpty
                width: parent.width
                topPadding: 8
                bottomPadding: 8
                text: "Note"
                color: "#BDBDBD"
                font.family: Theme.fontFamily
                font.pixelSize: Math.round(Theme.chatBodyFontSize)
                // The placeholder opens the body whatever the edit mode.
                MouseArea {
                    anchors.fill: parent
                    onClicked: card._open("body")
                }
            }
            SelectableContentWrapper {
                visible: !card.editingBody && !card.bodyEmpty
                width: parent.width
                height: visible ? bodyView.height : 0
                selectedText: bodyView.selectedText
                enableDoubleTap: card.mode === "doubleTap"
                onTapped: (hasSelection) => { if (!hasSelection && card._tapOpens()) card._open("body") }
                onDoubleTapped: (hasSelection) => { if (!hasSelection && card.mode === "doubleTap") card._open("body") }

                ChatContentView {
                    id: bodyView
                    objectName: "noteBody"
                    width: parent.width
                    content: card.bodyEmpty ? "" : card.bodyHtml
                    contentFormat: card.bodyHtml === card.content ? card.contentFormat : "html"
                    role: "note"
                }
            }
        }
    }

    MessageActionIcons {
        id: icons
        objectName: "noteActionIcons"
        visible: !card.editingThis
        x: 12
        anchors.top: box.bottom
        anchors.topMargin: 4
        canEdit: true
        onEditRequested: card._open("body")
    }
}
