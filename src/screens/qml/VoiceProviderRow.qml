import QtQuick
import QtQuick.Templates as T
import Zolvi.Ui
import Zolvi.Screens

// A row of a voice mode card: the label with the configuration button at its end, and the
// drop-down of providers under it.
Column {
    id: row

    property string label
    property var options: []
    property string value
    property PlatformMenu menu
    signal chosen(string value)
    signal configure()

    spacing: 4

    Item {
        width: parent.width
        height: 30
        Text {
            anchors.left: parent.left
            anchors.right: configButton.left
            anchors.rightMargin: 8
            anchors.verticalCenter: parent.verticalCenter
            text: row.label
            elide: Text.ElideRight
            horizontalAlignment: Text.AlignLeft
            color: Theme.colors.secondaryText
            font.family: Theme.fontFamily
            font.pixelSize: Theme.type.label
            font.weight: Font.Medium
        }
        // The configuration button: a small rounded square with a settings icon.
        T.AbstractButton {
            id: configButton
            objectName: "configButton"
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            implicitWidth: 30
            implicitHeight: 30
            focusPolicy: Qt.StrongFocus
            hoverEnabled: true
            Accessible.role: Accessible.Button
            Accessible.name: row.label + " " + dropDown.currentLabel
            Keys.onReturnPressed: clicked()
            Keys.onEnterPressed: clicked()
            onClicked: row.configure()
            background: Rectangle {
                radius: 8
                color: configButton.pressed ? Theme.alpha(Theme.primary, 0.24)
                     : configButton.hovered ? Theme.alpha(Theme.primary, 0.18) : Theme.alpha(Theme.primary, 0.12)
                FocusRing {
                    visible: configButton.visualFocus
                    cornerRadius: 8
                }
            }
            contentItem: Item {
                KitIcon {
                    anchors.centerIn: parent
                    glyph: "settings"
                    size: 16
                    color: Theme.primary
                }
            }
        }
    }

    ModelSheetDropDown {
        id: dropDown
        objectName: "providerDropDown"
        width: parent.width
        options: row.options
        value: row.value
        menu: row.menu
        Accessible.name: row.label + ": " + currentLabel
        onChosen: (value) => row.chosen(value)
    }
}
