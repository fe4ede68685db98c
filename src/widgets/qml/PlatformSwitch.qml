import QtQuick
import QtQuick.Templates as T
import Zolvi.Ui

// The pill switch. It shows `value` and reports a tap (or Space/Enter) as `changed(!value)`;
// the owner updates `value`. It grows with the text scale of the theme.
T.AbstractButton {
    id: control

    property bool value: false
    // Without it the switch only shows its value.
    property bool interactive: true
    signal changed(bool value)

    readonly property real s: Theme.textScale

    implicitWidth: 44 * s
    implicitHeight: 20 * s
    padding: 0
    hoverEnabled: interactive
    focusPolicy: interactive ? Qt.StrongFocus : Qt.NoFocus
    checkable: false

    Accessible.role: Accessible.Button
    Accessible.checkable: true
    Accessible.checked: value
    Accessible.onToggleAction: if (interactive) control.changed(!control.value)
    Accessible.onPressAction: if (interactive) control.changed(!control.value)

    onClicked: if (interactive) control.changed(!control.value)
    Keys.onReturnPressed: control.clicked()
    Keys.onEnterPressed: control.clicked()

    background: null
    contentItem: Item {
        Rectangle {
            id: track
            objectName: "switchTrack"
            anchors.fill: parent
            radius: height / 2
            antialiasing: true
            color: control.value ? Theme.switchTrackOn : "#757575"
            border.width: 1
            border.color: "transparent"
            Behavior on color { ColorAnimation { duration: 180; easing.type: Easing.OutQuad } }
        }
        SoftShadow {
            x: thumb.x
            y: thumb.y
            width: thumb.width
            height: thumb.height
            radius: thumb.radius
            offsetY: 1
            blur: 4
            color: Qt.rgba(0, 0, 0, 0.10)
        }
        Rectangle {
            id: thumb
            objectName: "switchThumb"
            readonly property real inset: 0.5 * control.s

            width: (44 * control.s - control.s) * 0.6
            height: 19 * control.s
            radius: height / 2
            antialiasing: true
            y: inset
            x: control.value ? parent.width - inset - width : inset
            color: "white"
            border.width: 1
            border.color: Qt.rgba(1, 1, 1, 0.9)
            Behavior on x { NumberAnimation { duration: 180; easing.type: Easing.OutQuad } }
        }
        FocusRing {
            visible: control.visualFocus
            cornerRadius: height / 2
        }
    }
}
