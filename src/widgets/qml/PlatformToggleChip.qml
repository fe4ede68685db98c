import QtQuick
import QtQuick.Templates as T
import Zolvi.Ui

// A pill that shows one choice of a set: filled with the accent while selected, inert (and in
// the hint colour) while disabled. Selected labels are semibold, also when disabled.
T.AbstractButton {
    id: chip

    property bool selected: false

    implicitWidth: implicitContentWidth + leftPadding + rightPadding
    implicitHeight: implicitContentHeight + topPadding + bottomPadding
    leftPadding: 16
    rightPadding: 16
    topPadding: 10
    bottomPadding: 10
    hoverEnabled: enabled
    focusPolicy: enabled ? Qt.StrongFocus : Qt.NoFocus
    font.family: Theme.fontFamily
    font.pixelSize: 14

    Accessible.role: Accessible.RadioButton
    Accessible.checkable: true
    Accessible.checked: selected
    Accessible.name: text
    Keys.onReturnPressed: if (enabled) chip.clicked()
    Keys.onEnterPressed: if (enabled) chip.clicked()

    readonly property bool _accent: enabled && selected

    background: Rectangle {
        radius: 20
        color: chip._accent ? Theme.colors.primaryAccent : Theme.colors.buttonColor
        Behavior on color { ColorAnimation { duration: Theme.animationsEnabled ? 200 : 0 } }
        Rectangle {
            anchors.fill: parent
            radius: parent.radius
            visible: chip.enabled && (chip.pressed || chip.hovered)
            color: Theme.alpha(chip._accent ? "white" : Theme.colors.appBarForeground, chip.pressed ? 0.12 : 0.05)
        }
        FocusRing {
            visible: chip.visualFocus
            cornerRadius: 20
        }
    }

    contentItem: Text {
        text: chip.text
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        font.family: chip.font.family
        font.pixelSize: chip.font.pixelSize
        font.weight: chip.selected ? Font.DemiBold : Font.Normal
        color: !chip.enabled ? Theme.colors.hintText : chip._accent ? "white" : Theme.colors.appBarForeground
        Behavior on color { ColorAnimation { duration: Theme.animationsEnabled ? 200 : 0 } }
    }
}
