import QtQuick
import QtQuick.Templates as T
import Zolvi.Ui
import Zolvi.Screens

// The folder picker as a sheet of 90 % of the window: the workspace's folder tree. A tap on a
// folder chooses it (the sheet closes with its key); the folders' menu renames, deletes, moves
// them and makes new ones, through the picker's state.
SheetPopup {
    id: sheet

    required property FolderPickerState picker
    required property var texts
    property bool usePopupMenus: false
    property bool rightToLeft: false
    // A refusal to show (renaming or deleting the root).
    signal snackbarRequested(string text)
    // Delete chosen for a folder: the opener confirms it (its dialog, declared outside this
    // sheet, lays out without a binding loop) and calls the picker's remove().
    signal deleteRequested(string key)

    property string _menuKey
    property string _menuLabel

    heightFactor: 0.9
    objectName: "folderPickerSheet"

    Connections {
        target: sheet.picker.tree
        function onFolderTapped(key) { sheet.done(key) }
        function onItemSelected(key) { sheet.done(key) }
    }

    contentItem: Item {
        LayoutMirroring.enabled: sheet.rightToLeft
        LayoutMirroring.childrenInherit: true

        ConversationTreeView {
            objectName: "folderPickerTree"
            anchors.fill: parent
            anchors.topMargin: 12
            tree: sheet.picker.tree
            headerText: sheet.picker.workspaceTitle
            onMenuRequested: (key, label, position) => {
                sheet._menuKey = key
                sheet._menuLabel = label
                nodeMenu.show(sheet.picker.nodeMenu(key), { position: position, title: sheet.texts.folderActionsTitle })
            }
        }
    }

    function _run(value) {
        const key = _menuKey
        if (value === null || !sheet.visible)
            return
        const refusal = sheet.picker.refusal(key, value)
        if (refusal !== "") {
            sheet.snackbarRequested(refusal)
            return
        }
        switch (value) {
        case "rename":
            renameDialog.target = key
            renameDialog.ask(sheet.texts.rename, sheet._menuLabel, sheet.texts.labelField)
            break
        case "delete":
            sheet.deleteRequested(key)
            break
        case "move_folder":
            if (sheet.picker.startMove(key))
                movePrompt.open()
            break
        case "add_folder":
            sheet.picker.prepareNewFolder(key)
            newFolderDialog.target = key
            newFolderDialog.ask(sheet.texts.createFolderTitle, "", sheet.texts.folderNameLabel)
            break
        case "import_zip":
            sheet.picker.importZip(key)
            break
        case "export_zip":
            sheet.picker.exportZip(key)
            break
        }
    }

    PlatformMenu {
        id: nodeMenu
        objectName: "folderMenu"
        usePopupMenus: sheet.usePopupMenus
        onFinished: (value) => sheet._run(value)
    }

    TextEntryDialog {
        id: renameDialog
        objectName: "folderRenameDialog"
        property string target
        rightToLeft: sheet.rightToLeft
        cancelText: sheet.texts.cancel
        confirmText: sheet.texts.save
        onConfirmed: (text) => sheet.picker.rename(target, text)
    }

    TextEntryDialog {
        id: newFolderDialog
        objectName: "newFolderDialog"
        property string target
        rightToLeft: sheet.rightToLeft
        cancelText: sheet.texts.cancel
        confirmText: sheet.texts.create
        onConfirmed: (text) => sheet.picker.createFolder(target, text)
    }

    FolderMovePrompt {
        id: movePrompt
        objectName: "folderMovePrompt"
        prompt: sheet.picker.movePrompt
        headerText: sheet.picker.workspaceTitle
        texts: sheet.texts
        rightToLeft: sheet.rightToLeft
    }
}
