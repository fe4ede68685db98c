import QtQuick
import QtQuick.Templates as T
import Zolvi.Ui

// The read-aloud bar: a pill with the level orb, pause/resume and stop. It keeps no state: the
// chat screen hands it the flags and acts on its two signals.
Item {
    id: bar

    property bool paused: false
    property bool canPause: false
    // Texts of the two buttons, in the interface language.
    property string pauseText
    property string resumeText
    property string stopText

    signal togglePauseRequested()
    signal stopRequested()

    implicitWidth: row.implicitWidth + 16
    implicitHeight: 52

    SoftShadow {
        anchors.fill: parent
        radius: 28
        blur: 10
        offsetY: 2
        color: Qt.rgba(0, 0, 0, 0.12)
    }
    Rectangle {
        anchors.fill: parent
        radius: 28
        color: Theme.colors.scaffoldBackground
    }

    Row {
        id: row
        anchors.centerIn: parent
        spacing: 6

        AnimatedAudioBall {
            objectName: "speakPlaybackBall"
            width: 36
            height: 36
            level: bar.paused ? 0 : 2.8
            muted: bar.paused
            speechActive: false
            speaking: !bar.paused
            runtimeReady: true
            listening: true
            offline: false
        }

        T.Button {
            id: pauseButton
            objectName: "speakPlaybackPauseButton"
            width: 36
            height: 36
            enabled: bar.canPause
            focusPolicy: Qt.StrongFocus
            Accessible.role: Accessible.Button
            Accessible.name: bar.paused ? bar.resumeText : bar.pauseText
            Keys.onReturnPressed: clicked()
            Keys.onEnterPressed: clicked()
            onClicked: bar.togglePauseRequested()
            background: Rectangle {
                radius: width / 2
                color: bar.canPause ? "#EBF1FA" : "#E5E5E5"
                FocusRing {
                    visible: pauseButton.visualFocus
                    cornerRadius: width / 2
                }
            }
            contentItem: Item {
                KitIcon {
                    anchors.centerIn: parent
                    glyph: bar.paused ? "play" : "pause"
                    filled: bar.paused
                    size: 18
                    color: bar.canPause ? "black" : "#9E9E9E"
                }
            }
        }

        T.Button {
            id: stopButton
            objectName: "speakPlaybackStopButton"
            width: 36
            height: 36
            focusPolicy: Qt.StrongFocus
            Accessible.role: Accessible.Button
            Accessible.name: bar.stopText
            Keys.onReturnPressed: clicked()
            Keys.onEnterPressed: clicked()
            onClicked: bar.stopRequested()
            background: Rectangle {
                radius: width / 2
                color: "#EBF1FA"
                FocusRing {
                    visible: stopButton.visualFocus
                    cornerRadius: width / 2
                }
            }
            contentItem: Item {
                KitIcon {
                    anchors.centerIn: parent
                    glyph: "stop"
                    filled: true
                    size: 18
                    color: "black"
                }
            }
        }
    }
}
