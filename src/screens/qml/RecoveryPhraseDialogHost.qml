import QtQuick
import Zolvi.Ui
import Zolvi.Screens

// The recovery-phrase dialogs for a page of the settings screen: give `shell`, then call
// `dialogs.openEncryptionKeyDialog()` or `dialogs.openEncryptionKeyInputDialog()`; the entry's
// outcome comes as phraseEntered(phrase) or inputClosed(). Notices show in its own snackbar,
// above the dialogs.
Item {
    id: host

    property SettingsScreenState shell: null
    // A test may give dialogs of its own.
    property RecoveryPhraseDialogs dialogs: ownState

    signal phraseEntered(string phrase)
    signal inputClosed()

    RecoveryPhraseDialogs {
        id: ownState
        shell: host.shell
    }

    Connections {
        target: host.dialogs
        function onPhraseEntered(phrase) { host.phraseEntered(phrase) }
        function onInputClosed() { host.inputClosed() }
        function onNotice(text, isError) { snackbar.show(text, isError) }
    }

    EncryptionKeyDialog {
        viewState: host.dialogs ? host.dialogs.viewDialog : null
    }

    EncryptionKeyInputDialog {
        entryState: host.dialogs ? host.dialogs.entryDialog : null
    }

    Snackbar {
        id: snackbar
        objectName: "recoveryPhraseSnackbar"
        // Above the dialogs: the window's overlay lies under this z.
        parent: host.Window.window ? host.Window.window.contentItem : host
        z: 2000000
    }
}
