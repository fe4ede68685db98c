import QtQuick
import QtQuick.Templates as T
import Zolvi.Ui

// Text input without a line limit: it grows with its text. With `decorated` it is filled with
// the input colour, rounded and padded, and shows `placeholderText` as its hint. Ctrl+Enter
// submits; Tab moves the focus on.
T.TextArea {
    id: field

    property bool decorated: false
    property bool autofocus: false
    property string accessibleName
    signal submitted(string text)

    implicitWidth: Math.max(contentWidth + leftPadding + rightPadding, 120)
    implicitHeight: Math.max(contentHeight + topPadding + bottomPadding,
                             placeholder.implicitHeight + topPadding + bottomPadding)
    padding: decorated ? 12 : 0
    wrapMode: TextEdit.Wrap
    color: Theme.colors.appBarForeground
    selectionColor: Theme.alpha(Theme.primary, 0.3)
    selectedTextColor: color
    placeholderTextColor: Theme.colors.hintText
    font.family: Theme.fontFamily
    font.pixelSize: 16
    font.weight: Font.Medium
    activeFocusOnTab: true
    focus: autofocus

    Accessible.role: Accessible.EditableText
    Accessible.name: accessibleName !== "" ? accessibleName : placeholderText

    Component.onCompleted: if (autofocus) forceActiveFocus()

    Keys.onTabPressed: (event) => {
        const next = nextItemInFocusChain(true)
        if (next) next.forceActiveFocus(Qt.TabFocusReason)
        event.accepted = true
    }
    Keys.onBacktabPressed: (event) => {
        const previous = nextItemInFocusChain(false)
        if (previous) previous.forceActiveFocus(Qt.BacktabFocusReason)
        event.accepted = true
    }
    Keys.onReturnPressed: (event) => {
        if (event.modifiers & Qt.ControlModifier)
            field.submitted(field.text)
        else
            event.accepted = false
    }

    Text {
        id: placeholder
        x: field.leftPadding
        y: field.topPadding
        width: field.width - field.leftPadding - field.rightPadding
        visible: field.decorated && field.length === 0 && !field.preeditText
        text: field.placeholderText
        font: field.font
        color: field.placeholderTextColor
        elide: Text.ElideRight
    }

    background: Rectangle {
        visible: field.decorated
        radius: 12
        color: Theme.colors.inputFillColor
        border.width: field.activeFocus ? 1.5 : 0
        border.color: Theme.alpha(Theme.primary, 0.7)
    }
}
