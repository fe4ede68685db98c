import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import Zolvi.Ui

// An icon button. `iconName` is a glyph of the kit or an image URL; `tooltip` shows on hover
// and names the button for assistive technology (else `text` does).
T.Button {
    id: control

    property string iconName
    property color iconColor: Theme.colors.appBarForeground
    property real iconSize: 24
    property string tooltip

    implicitWidth: 40
    implicitHeight: 40
    padding: 8
    hoverEnabled: true
    focusPolicy: Qt.StrongFocus
    display: T.AbstractButton.IconOnly
    opacity: enabled ? 1 : 0.38

    Accessible.role: Accessible.Button
    Accessible.name: tooltip !== "" ? tooltip : text
    Keys.onReturnPressed: control.clicked()
    Keys.onEnterPressed: control.clicked()

    // A delayed tip must not open once the button has left its window (a page being closed).
    ToolTip.visible: hovered && tooltip !== "" && Window.window !== null
    ToolTip.text: tooltip
    ToolTip.delay: 600

    contentItem: Item {
        KitIcon {
            anchors.centerIn: parent
            glyph: control.iconName
            size: control.iconSize
            color: control.iconColor
        }
    }

    background: Rectangle {
        radius: width / 2
        color: control.pressed ? Theme.alpha(Theme.colors.appBarForeground, 0.10)
                               : control.hovered ? Theme.alpha(Theme.colors.appBarForeground, 0.06) : "transparent"
        FocusRing {
            visible: control.visualFocus
            cornerRadius: width / 2
        }
    }
}
