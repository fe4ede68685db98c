import QtQuick
import QtQuick.Dialogs
import Zolvi.Ui
import Zolvi.Screens

// Sharing on this platform: there is no system share sheet, so the kit's menu offers the
// places a text can go: the clipboard, a file, or a new mail in the mail client.
Item {
    id: sheet

    // Carries out the choice and reports through its `notice` signal.
    property MessageActions actions: null

    property string _text

    // `position`: where the menu opens (scene coordinates), or undefined.
    function share(text, position) {
        _text = text
        const entries = [
            { value: "copy", label: MessageDisplay.tr("actionCopy"), icon: "copy", isDestructive: false, enabled: true },
            { value: "file", label: MessageDisplay.tr("shareAsFile"), icon: "folder", isDestructive: false, enabled: true },
            { value: "mail", label: MessageDisplay.tr("signInEmailLabel"), icon: "share", isDestructive: false, enabled: true },
        ]
        menu.show(entries, { position: position, title: MessageDisplay.tr("actionShare") })
    }

    PlatformMenu {
        id: menu
        objectName: "shareMenu"
        formReader: (then) => MenuForm.read(then)
        onFinished: (value) => {
            if (!sheet.actions || value === null)
                return
            if (value === "copy")
                sheet.actions.shareTextByCopy(sheet._text)
            else if (value === "file")
                saveDialog.active = true
            else if (value === "mail")
                sheet.actions.shareTextByMail(sheet._text)
        }
    }

    // Made when needed: the dialog is a platform window.
    Loader {
        id: saveDialog
        active: false
        sourceComponent: FileDialog {
            fileMode: FileDialog.SaveFile
            defaultSuffix: "txt"
            nameFilters: ["Text (*.txt)"]
            currentFolder: sheet.actions ? sheet.actions.shareFolder() : ""
            Component.onCompleted: open()
            onAccepted: {
                if (sheet.actions)
                    sheet.actions.shareTextToFile(selectedFile, sheet._text)
                saveDialog.active = false
            }
            onRejected: saveDialog.active = false
        }
    }
}
