import QtQuick
import QtQuick.Templates as T
import Zolvi.Ui

// A dialog asking for one line of text: a title, the grey field (prefilled, with a hint), and
// Cancel and a confirming button. Return confirms too. `confirmed(text)` reports the field's
// text as typed; the caller's state trims and checks it.
PlatformAlertDialog {
    id: dialog

    property string hint
    property string cancelText
    property string confirmText
    readonly property alias field: field
    signal confirmed(string text)

    // Opens the dialog with the field holding `prefill`, focused and selected.
    function ask(heading, prefill, hintText) {
        title = heading
        hint = hintText
        field.text = prefill
        open()
    }
    function _confirm() {
        const text = field.text
        close()
        confirmed(text)
    }

    closePolicy: T.Popup.CloseOnEscape | T.Popup.CloseOnPressOutside
    onOpened: {
        field.forceActiveFocus()
        field.selectAll()
    }

    content: GreyInputDecoration {
        id: field
        objectName: "textEntryField"
        implicitWidth: 320
        hintText: dialog.hint
        LayoutMirroring.enabled: dialog.rightToLeft
        onAccepted: dialog._confirm()
    }

    actions: [
        DialogOutlinedButton {
            objectName: "textEntryCancel"
            text: dialog.cancelText
            onClicked: dialog.close()
        },
        PlatformPrimaryButton {
            objectName: "textEntryConfirm"
            text: dialog.confirmText
            onClicked: dialog._confirm()
        }
    ]
}
