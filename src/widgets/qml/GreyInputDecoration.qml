import QtQuick
import QtQuick.Templates as T
import Zolvi.Ui

// The text field of the app's dialogs and forms: always filled (`fillColor`, else a pale blue),
// 12 of padding on every side, corners of 8 and no outline in any state, focused or not. The
// hint keeps its size when text is entered (it does not float); `labelText` stands above the
// field and `errorText` below it. `prefixIcon` is a kit glyph (or an image URL) before the text.
// `hintStyle` may give the hint's { color, fontSize, weight }.
T.TextField {
    id: field

    property string labelText
    property string hintText
    property var hintStyle: null
    property string errorText
    property string prefixIcon
    property color fillColor: "#EBF1FA"
    property color prefixIconColor: Theme.colors.secondaryText

    readonly property real _labelSpace: labelText !== "" ? label.implicitHeight + 4 : 0
    readonly property real _errorSpace: errorText !== "" ? error.implicitHeight + 4 : 0
    readonly property real _prefixSpace: prefixIcon !== "" ? 20 + 8 : 0

    // The hint, label, error and icon follow the field's own direction, also when the field is
    // the item mirrored (a field in a popup, outside the mirroring of the page).
    LayoutMirroring.childrenInherit: true

    implicitWidth: Math.max(200, contentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(contentHeight, hint.implicitHeight) + topPadding + bottomPadding
    topPadding: 12 + _labelSpace
    bottomPadding: 12 + _errorSpace
    leftPadding: 12 + (LayoutMirroring.enabled ? 0 : _prefixSpace)
    rightPadding: 12 + (LayoutMirroring.enabled ? _prefixSpace : 0)
    enabled: true
    color: Theme.colors.appBarForeground
    selectionColor: Theme.alpha(Theme.primary, 0.3)
    selectedTextColor: color
    placeholderText: hintText
    placeholderTextColor: hintStyle && hintStyle.color !== undefined ? hintStyle.color : Theme.colors.hintText
    verticalAlignment: TextInput.AlignVCenter
    horizontalAlignment: TextInput.AlignLeft
    font.family: Theme.fontFamily
    font.pixelSize: 15
    activeFocusOnTab: true

    Accessible.role: Accessible.EditableText
    Accessible.name: labelText !== "" ? labelText : hintText
    Accessible.description: errorText

    Text {
        id: hint
        objectName: "inputHint"
        x: field.leftPadding
        y: field.topPadding
        width: field.width - field.leftPadding - field.rightPadding
        height: field.height - field.topPadding - field.bottomPadding
        visible: field.length === 0 && !field.preeditText
        text: field.placeholderText
        color: field.placeholderTextColor
        font.family: Theme.fontFamily
        font.pixelSize: field.hintStyle && field.hintStyle.fontSize !== undefined ? field.hintStyle.fontSize : field.font.pixelSize
        font.weight: field.hintStyle && field.hintStyle.weight !== undefined ? field.hintStyle.weight : Font.Normal
        verticalAlignment: Text.AlignVCenter
        horizontalAlignment: Text.AlignLeft
        elide: Text.ElideRight
    }

    Text {
        id: label
        objectName: "inputLabel"
        visible: field.labelText !== ""
        x: 12
        y: 8
        width: field.width - 24
        text: field.labelText
        color: Theme.colors.secondaryText
        font.family: Theme.fontFamily
        font.pixelSize: 12
        horizontalAlignment: Text.AlignLeft
        elide: Text.ElideRight
    }

    Text {
        id: error
        objectName: "inputError"
        visible: field.errorText !== ""
        x: 12
        y: field.height - implicitHeight - 6
        width: field.width - 24
        text: field.errorText
        color: Theme.error
        font.family: Theme.fontFamily
        font.pixelSize: 12
        horizontalAlignment: Text.AlignLeft
        wrapMode: Text.Wrap
    }

    KitIcon {
        objectName: "inputPrefixIcon"
        visible: field.prefixIcon !== ""
        glyph: field.prefixIcon
        size: 20
        color: field.prefixIconColor
        x: LayoutMirroring.enabled ? field.width - 12 - width : 12
        y: field.topPadding + (field.height - field.topPadding - field.bottomPadding - height) / 2
    }

    background: Rectangle {
        objectName: "inputBackground"
        radius: 8
        color: field.fillColor
        // No outline, whatever the state.
        border.width: 0
    }
}
