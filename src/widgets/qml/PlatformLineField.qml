import QtQuick
import QtQuick.Templates as T
import Zolvi.Ui

// A one-line input, filled with the input colour, rounded and padded, with `placeholderText` as
// its hint. With `masked` its characters are drawn as dots and it neither copies nor cuts, so a
// secret in it is never shown or handed to the clipboard.
T.TextField {
    id: field

    property bool masked: false
    property string accessibleName

    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset, 160)
    implicitHeight: Math.max(contentHeight + topPadding + bottomPadding, 44)
    leftPadding: 12
    rightPadding: 12
    topPadding: 10
    bottomPadding: 10
    echoMode: masked ? TextInput.Password : TextInput.Normal
    passwordCharacter: "\u2022"
    inputMethodHints: masked ? (Qt.ImhHiddenText | Qt.ImhSensitiveData | Qt.ImhNoPredictiveText) : Qt.ImhNone
    color: Theme.colors.appBarForeground
    selectionColor: Theme.alpha(Theme.primary, 0.3)
    selectedTextColor: color
    placeholderTextColor: Theme.colors.hintText
    verticalAlignment: TextInput.AlignVCenter
    font.family: Theme.fontFamily
    font.pixelSize: 15
    selectByMouse: true
    activeFocusOnTab: true

    Accessible.role: Accessible.EditableText
    Accessible.passwordEdit: masked
    Accessible.name: accessibleName !== "" ? accessibleName : placeholderText

    Text {
        objectName: "fieldHint"
        x: field.leftPadding
        width: field.width - field.leftPadding - field.rightPadding
        anchors.verticalCenter: parent.verticalCenter
        visible: field.length === 0 && !field.preeditText
        text: field.placeholderText
        font: field.font
        color: field.placeholderTextColor
        elide: Text.ElideRight
        horizontalAlignment: Text.AlignLeft
    }

    background: Rectangle {
        implicitHeight: 44
        radius: 10
        color: Theme.colors.inputFillColor
        // A hairline when idle: on a card of the same colour the field would not show.
        border.width: field.activeFocus ? 1.5 : 1
        border.color: field.activeFocus ? Theme.alpha(Theme.primary, 0.7)
                                        : Theme.alpha(Theme.colors.dividerColor, Theme.dark ? 0.5 : 0.9)
    }
}
