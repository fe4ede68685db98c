import QtQuick
import Zolvi.Ui
import Zolvi.Screens

// The message menu, the menu over selected text, and what they open: copying, sharing and the
// information dialog are carried out here; the turn operations and read-aloud are asked of the
// chat screen through the signals. Place one in the chat screen.
Item {
    id: root

    // Read-aloud is offered only once the screen has it.
    property bool speakAvailable: false
    property bool editAvailable: true
    property string language: MessageDisplay.language

    // The chat screen runs these (by message id): regenerate (from a user message or an
    // answer), delete this and the following messages, edit, and read aloud.
    signal regenerateRequested(string messageId)
    signal deleteFollowingRequested(string messageId)
    signal editRequested(string messageId)
    signal speakRequested(var message)
    signal speakTextRequested(string text)
    // A snackbar text.
    signal notice(string text, bool isError)

    property var _message: null
    property string _conversationLabel
    property string _selectedText
    property bool _selection: false

    // `message`: a row of the chat screen's list (roles by name). `options`: locked (an
    // OpenClaw-answered message), canRegenerate, conversationLabel (for Copy Raw of a note).
    function showMessageMenu(message, position, options) {
        const o = options || {}
        _message = message
        _selection = false
        _conversationLabel = o.conversationLabel || ""
        const entries = MessageDisplay.messageMenu(message.role, {
            locked: o.locked === true, speakAvailable: speakAvailable, editAvailable: editAvailable,
            canRegenerate: o.canRegenerate !== false })
        menu.show(entries, { position: position })
    }

    function showSelectionMenu(position, selectedText) {
        _selection = true
        _selectedText = selectedText
        menu.show(MessageDisplay.selectionMenu(speakAvailable), { position: position })
    }

    // The message's own share and copy icons.
    function share(message, position) {
        shareSheet.share(actions.shareText(message), position)
    }
    function copy(message) {
        actions.copy(message)
    }
    function showInfo(message) {
        infoDialog.openFor(message)
    }

    function _run(value) {
        if (value === null)
            return
        if (_selection) {
            if (value === "copy")
                actions.copySelectedText(_selectedText)
            else if (value === "speak")
                speakTextRequested(_selectedText)
            return
        }
        const m = _message
        const id = m.messageId !== undefined ? m.messageId : m.id
        switch (value) {
        case "speak": speakRequested(m); break
        case "copy": actions.copy(m); break
        case "copy_raw": actions.copyRaw(m, _conversationLabel); break
        case "edit": editRequested(id); break
        case "regenerate": regenerateRequested(id); break
        case "info": infoDialog.openFor(m); break
        case "share": shareSheet.share(actions.shareText(m), undefined); break
        case "delete_following": deleteFollowingRequested(id); break
        }
    }

    MessageActions {
        id: actions
        display: MessageDisplay
        language: root.language
        onNotice: (text, isError) => root.notice(text, isError)
    }

    PlatformMenu {
        id: menu
        objectName: "messageMenu"
        formReader: (then) => MenuForm.read(then)
        onFinished: (value) => root._run(value)
    }

    MessageShareSheet {
        id: shareSheet
        actions: actions
    }

    MessageInfoDialog {
        id: infoDialog
    }
}
