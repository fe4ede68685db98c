import QtQuick
import QtQuick.Templates as T
import Zolvi.Ui
import Zolvi.Screens

// The theme picker's sheet: a drag handle, the title and one row per offered theme; the
// current one semibold with a check mark. A tap closes the sheet with the theme's id.
Column {
    id: picker

    property SettingsScreenState shell
    property var sheet: null

    LayoutMirroring.enabled: shell.rightToLeft
    LayoutMirroring.childrenInherit: true
    bottomPadding: 24
    spacing: 4

    Item {
        width: parent.width
        height: 24
        Rectangle {
            anchors.horizontalCenter: parent.horizontalCenter
            y: 8
            width: 40
            height: 5
            radius: height / 2
            color: Theme.colors.dragHandleColor
        }
    }

    Text {
        objectName: "themePickerTitle"
        width: parent.width
        leftPadding: 20
        rightPadding: 20
        bottomPadding: 8
        horizontalAlignment: Text.AlignLeft
        text: picker.shell.texts.themeSelection
        color: Theme.colors.appBarForeground
        font.family: Theme.fontFamily
        font.pixelSize: Theme.type.subtitle
        font.weight: Font.DemiBold
        Accessible.role: Accessible.Heading
        Accessible.name: text
    }

    Repeater {
        model: picker.shell.themeOptions

        T.AbstractButton {
            id: row
            required property var modelData
            readonly property bool current: modelData.id === picker.shell.appThemeId

            objectName: "themeRow_" + modelData.id
            width: picker.width
            implicitHeight: 48
            leftPadding: 20
            rightPadding: 20
            hoverEnabled: true
            focusPolicy: Qt.StrongFocus
            Accessible.role: Accessible.RadioButton
            Accessible.checkable: true
            Accessible.checked: current
            Accessible.name: modelData.name
            Keys.onReturnPressed: row.clicked()
            onClicked: if (picker.sheet) picker.sheet.done(modelData.id)

            background: Rectangle {
                color: row.pressed ? Theme.alpha(Theme.colors.appBarForeground, 0.08)
                                   : row.hovered ? Theme.alpha(Theme.colors.appBarForeground, 0.04) : "transparent"
                FocusRing {
                    visible: row.visualFocus
                    anchors.margins: 2
                    cornerRadius: 8
                }
            }
            contentItem: Item {
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    width: parent.width - check.width - 12
                    horizontalAlignment: Text.AlignLeft
                    elide: Text.ElideRight
                    text: row.modelData.name
                    color: Theme.colors.appBarForeground
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.type.bodyLarge
                    font.weight: row.current ? Font.DemiBold : Font.Normal
                }
                KitIcon {
                    id: check
                    objectName: "themeCheck"
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    visible: row.current
                    glyph: "check"
                    size: 20
                    color: Theme.colors.primaryAccent
                }
            }
        }
    }
}
