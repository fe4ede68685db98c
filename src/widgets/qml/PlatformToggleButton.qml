import QtQuick
import Zolvi.Ui

// A label that wraps, a 16 px gap, then a switch. Given a width, the label takes the free
// space and the switch sits at the far end; otherwise the row keeps its natural width.
Item {
    id: toggle

    property bool value: false
    property string label
    signal changed(bool value)

    implicitWidth: labelText.implicitWidth + 16 + slimSwitch.implicitWidth
    implicitHeight: Math.max(labelText.implicitHeight, slimSwitch.implicitHeight)

    Text {
        id: labelText
        anchors.verticalCenter: parent.verticalCenter
        width: Math.max(0, toggle.width - 16 - slimSwitch.width)
        text: toggle.label
        wrapMode: Text.Wrap
        color: Theme.colors.appBarForeground
        font.family: Theme.fontFamily
        font.pixelSize: 14
    }

    PlatformSwitch {
        id: slimSwitch
        objectName: "toggleSwitch"
        x: toggle.width - width
        anchors.verticalCenter: parent.verticalCenter
        value: toggle.value
        onChanged: (v) => toggle.changed(v)
        Accessible.name: toggle.label
    }
}
