import QtQuick
import QtQuick.Templates as T
import Zolvi.Ui

// The one-line search field of the model selection sheet: filled in the theme's shade colour,
// a search icon in front, no outline when focused.
T.TextField {
    id: field

    // The icon's side follows the reading direction.
    property bool rightToLeft: false

    implicitWidth: 240
    implicitHeight: Math.max(44, contentHeight + topPadding + bottomPadding)
    leftPadding: rightToLeft ? 12 : 12 + 20 + 8
    rightPadding: rightToLeft ? 12 + 20 + 8 : 12
    topPadding: 12
    bottomPadding: 12
    color: Theme.colors.appBarForeground
    selectionColor: Theme.alpha(Theme.primary, 0.3)
    selectedTextColor: color
    placeholderTextColor: Theme.colors.hintText
    verticalAlignment: TextInput.AlignVCenter
    horizontalAlignment: TextInput.AlignLeft
    font.family: Theme.fontFamily
    font.pixelSize: 15

    Accessible.role: Accessible.EditableText
    Accessible.name: placeholderText

    Text {
        x: field.leftPadding
        width: field.width - field.leftPadding - field.rightPadding
        anchors.verticalCenter: parent.verticalCenter
        visible: field.length === 0 && !field.preeditText
        text: field.placeholderText
        font: field.font
        color: field.placeholderTextColor
        horizontalAlignment: Text.AlignLeft
        elide: Text.ElideRight
    }

    background: Rectangle {
        radius: 8
        color: Theme.colors.shadeColor
        KitIcon {
            anchors.left: parent.left
            anchors.leftMargin: 12
            anchors.verticalCenter: parent.verticalCenter
            glyph: "search"
            size: 20
            color: Theme.colors.hintText
        }
    }
}
