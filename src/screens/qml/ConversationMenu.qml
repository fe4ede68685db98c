import QtQuick
import QtQuick.Dialogs
import Zolvi.Ui
import Zolvi.Screens

// The app bar's conversation menu and what it opens: the information dialog, sharing the
// conversation as text, saving it as an HTML page, the two copies and the delete confirmation.
// The texts come from the chat view (`view`); the clipboard and the file from `actions`.
Item {
    id: root

    required property ChatScreenView view
    property bool rightToLeft: false

    // The settings sheet (the chat screen opens it).
    signal settingsRequested()
    // A snackbar text.
    signal notice(string text, bool isError)

    function tr(key) { return MessageDisplay.language, MessageDisplay.tr(key) }

    // Opens the menu under `anchorItem` (the app bar's button).
    function open(anchorItem) {
        menu.showAt(anchorItem, view.conversationMenu(), view.conversationDisplayLabel())
    }

    function run(value) {
        switch (value) {
        case "settings": settingsRequested(); break
        case "info": showInfo(); break
        case "share_text": shareSheet.share(view.conversationPlainText(), undefined); break
        case "share_file": exportHtml(); break
        case "copy_text": actions.copyConversationText(view.conversationPlainText()); break
        case "copy_html": actions.copyConversationHtml(view.conversationHtml(), view.conversationPlainText()); break
        case "delete":
            // Set on opening: bound from the start, the wrapped text loops the dialog's height.
            deleteConfirmation.text = tr("conversationDeleteMessage")
            deleteConfirmation.open()
            break
        }
    }
    function showInfo() {
        const info = view.conversationInfo()
        if (info.lines === undefined)
            return
        infoDialog.openWith(info)
    }
    function exportHtml() {
        saveDialog.html = view.conversationHtml()
        saveDialog.suggestedName = view.suggestedHtmlFileName()
        saveDialog.active = true
    }

    MessageActions {
        id: actions
        objectName: "conversationActions"
        display: MessageDisplay
        language: MessageDisplay.language
        onNotice: (text, isError) => root.notice(text, isError)
    }

    PlatformMenu {
        id: menu
        objectName: "conversationMenu"
        formReader: (then) => MenuForm.read(then)
        onFinished: (value) => { if (value !== null) root.run(value) }
    }

    MessageShareSheet {
        id: shareSheet
        actions: actions
    }

    MessageInfoDialog {
        id: infoDialog
        objectName: "conversationInfoDialog"
        titleMaximumLineCount: 2
    }

    // Made when needed: the dialog is a platform window.
    Loader {
        id: saveDialog
        property string html
        property string suggestedName
        active: false
        sourceComponent: FileDialog {
            objectName: "exportHtmlDialog"
            title: root.tr("exportHtml")
            fileMode: FileDialog.SaveFile
            defaultSuffix: "html"
            nameFilters: ["HTML (*.html)"]
            currentFolder: actions.shareFolder()
            selectedFile: actions.shareFolder() + "/" + encodeURIComponent(saveDialog.suggestedName)
            Component.onCompleted: open()
            onAccepted: {
                actions.exportHtmlToFile(selectedFile, saveDialog.html)
                saveDialog.active = false
            }
            onRejected: saveDialog.active = false
        }
    }

    PlatformAlertDialog {
        id: deleteConfirmation
        objectName: "deleteConversationDialog"
        title: root.tr("conversationDeleteTitle")
        rightToLeft: root.rightToLeft
        actions: [
            PlatformElevatedButton {
                objectName: "cancelDeleteConversation"
                text: root.tr("cancel")
                onClicked: deleteConfirmation.close()
            },
            PlatformAlertButton {
                objectName: "confirmDeleteConversation"
                text: root.tr("delete")
                onClicked: {
                    deleteConfirmation.close()
                    root.view.deleteOpenConversation()
                }
            }
        ]
    }
}
