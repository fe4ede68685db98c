import QtQuick
import Zolvi.Ui

// A short message at the bottom of the window; red for errors. Hides itself after a while.
Rectangle {
    id: bar

    property string message
    property bool isError: false

    function show(text, error) {
        message = text
        isError = error === true
        visible = true
        hideTimer.restart()
    }
    function hide() {
        visible = false
    }

    visible: false
    z: 1000
    anchors.horizontalCenter: parent ? parent.horizontalCenter : undefined
    anchors.bottom: parent ? parent.bottom : undefined
    anchors.bottomMargin: 24
    width: Math.min(label.implicitWidth + 40, (parent ? parent.width : 600) - 48)
    height: label.implicitHeight + 24
    radius: Theme.radii.medium
    color: isError ? Theme.extra.errorStrong : Theme.extra.snackbar
    Accessible.role: Accessible.AlertMessage
    Accessible.name: message

    Text {
        id: label
        anchors.fill: parent
        anchors.margins: 12
        anchors.leftMargin: 20
        anchors.rightMargin: 20
        text: bar.message
        color: Theme.extra.onPrimary
        wrapMode: Text.Wrap
        verticalAlignment: Text.AlignVCenter
        font.family: Theme.fontFamily
        font.pixelSize: Theme.type.body
    }

    Timer {
        id: hideTimer
        interval: 4000
        onTriggered: bar.visible = false
    }
}
