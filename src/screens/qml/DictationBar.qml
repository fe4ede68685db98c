import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import Zolvi.Ui
import Zolvi.Screens

// The floating dictation bar over the message input: the level orb, mute, the low-data toggle,
// the status and close. It shows `state`, which owns the session; dictated segments leave
// through state.transcript, and state.closeRequested asks the owner to remove the bar.
Item {
    id: bar

    required property DictationBarState state
    // Tooltip of the low-data toggle, in the screen's language.
    property string lowDataTooltip: "Low Data Mode"

    implicitHeight: 64

    SoftShadow {
        anchors.fill: pill
        radius: 32
        blur: 12
        offsetY: 2
        color: Qt.rgba(0, 0, 0, Theme.dark ? 0.35 : 0.12)
    }

    Rectangle {
        id: pill
        anchors.fill: parent
        radius: 32
        color: Theme.colors.scaffoldBackground

        Row {
            id: row
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            anchors.leftMargin: 8
            anchors.rightMargin: 8
            spacing: 8

            DictationLevelOrb {
                width: 48
                height: 48
                anchors.verticalCenter: parent.verticalCenter
                level: bar.state.level
                muted: bar.state.muted
                speechActive: bar.state.speechActive
                ready: bar.state.runtimeReady && bar.state.listening
            }
            DictationRoundButton {
                objectName: "dictationMuteButton"
                diameter: 44
                anchors.verticalCenter: parent.verticalCenter
                fill: bar.state.muted ? "#FFE6EC" : "#EBF1FA"
                glyph: bar.state.muted ? "mic-off" : "mic"
                glyphColor: bar.state.muted ? "#FF4D6D" : "black"
                tooltip: bar.state.muted ? "Unmute" : "Mute"
                onClicked: bar.state.toggleMute()
            }
            LowDataModeToggle {
                objectName: "dictationLowDataButton"
                diameter: 44
                anchors.verticalCenter: parent.verticalCenter
                lowDataActive: bar.state.lowDataMode
                tooltip: bar.lowDataTooltip
                onClicked: bar.state.toggleLowDataMode()
            }
            Text {
                objectName: "dictationStatus"
                width: row.width - 48 - 44 - 44 - 44 - 4 * row.spacing
                anchors.verticalCenter: parent.verticalCenter
                text: bar.state.statusText
                elide: Text.ElideRight
                maximumLineCount: 1
                font.pixelSize: 14
                color: bar.state.hasError ? Theme.colors.redIconColor : Theme.colors.appBarForeground
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            DictationRoundButton {
                objectName: "dictationCloseButton"
                diameter: 44
                anchors.verticalCenter: parent.verticalCenter
                fill: "#EBF1FA"
                glyph: "close"
                glyphColor: "black"
                tooltip: "Stop dictation"
                onClicked: bar.state.handleCancel()
            }
        }
    }
}
