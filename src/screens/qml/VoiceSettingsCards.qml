import QtQuick
import Zolvi.Ui
import Zolvi.Screens

// The voice settings' column of cards: the normal-mode and low-data-mode cards, the voice
// output sliders and the voice detection sliders with their reset button. The information
// sheet of the voice-input configuration opens over it.
Column {
    id: cards
    objectName: "voiceSettingsCards"

    property VoiceSettingsState voice
    readonly property var texts: voice.texts

    spacing: 12

    PlatformMenu {
        id: menu
        objectName: "voiceProviderMenu"
        formReader: (then) => MenuForm.read(then)
    }

    VoiceModeCard {
        voice: cards.voice
        menu: menu
        lowData: false
    }
    VoiceModeCard {
        voice: cards.voice
        menu: menu
        lowData: true
    }

    PlatformSettingsGroup {
        objectName: "voiceOutputCard"
        header: cards.texts.voiceOutputSettings
        PlatformSettingsSliderTile {
            objectName: "rateTile"
            title: cards.texts.rate
            value: cards.voice.speechRate
            min: 0.3
            max: 2.0
            divisions: 17
            minLabel: "0.3x"
            maxLabel: "2.0x"
            valueLabel: function(v) { return cards.voice.rateLabel(v) }
            onChanged: (value) => cards.voice.setSpeechRate(value)
        }
        PlatformSettingsSliderTile {
            objectName: "volumeTile"
            title: cards.texts.volume
            value: cards.voice.volume
            min: 0
            max: 1
            divisions: 10
            minLabel: "0%"
            maxLabel: "100%"
            valueLabel: function(v) { return cards.voice.volumeLabel(v) }
            onChanged: (value) => cards.voice.setVolume(value)
        }
    }

    PlatformSettingsGroup {
        objectName: "voiceDetectionCard"
        header: cards.texts.voiceActivityDetection
        PlatformSettingsSliderTile {
            objectName: "silenceTile"
            title: cards.texts.silenceTimeoutBeforeSending
            value: cards.voice.silenceTimeoutSeconds
            min: 0.5
            max: 3.5
            divisions: 30
            minLabel: cards.voice.secondsLabel(0.5)
            maxLabel: cards.voice.secondsLabel(3.5)
            valueLabel: function(v) { return cards.voice.secondsLabel(v) }
            onChanged: (value) => cards.voice.setSilenceTimeout(value)
        }
        PlatformSettingsSliderTile {
            objectName: "noiseFloorTile"
            title: cards.texts.noiseFloorBoost
            value: cards.voice.noiseFloorBoost
            min: 1.0
            max: 3.0
            divisions: 20
            minLabel: "1.0x"
            maxLabel: "3.0x"
            valueLabel: function(v) { return cards.voice.boostLabel(v) }
            onChanged: (value) => cards.voice.setNoiseFloorBoost(value)
        }
        Item {
            height: resetButton.implicitHeight + 16
            PlatformElevatedButton {
                id: resetButton
                objectName: "resetVadButton"
                anchors.right: parent.right
                anchors.rightMargin: 8
                anchors.verticalCenter: parent.verticalCenter
                text: cards.texts.resetVadDefaults
                onClicked: cards.voice.resetVadDefaults()
            }
        }
    }

    Connections {
        target: cards.voice
        function onInfoSheetRequested(title, body) {
            infoSheet.title = title
            infoSheet.body = body
            infoSheet.open()
        }
    }

    // The information sheet: a title, a text and OK.
    PlatformSettingsSheet {
        id: infoSheet
        objectName: "voiceInfoSheet"
        property string title
        property string body
        contentComponent: Component {
            Column {
                property var sheet
                objectName: "voiceInfoContent"
                width: parent ? parent.width : 0
                topPadding: 28
                bottomPadding: 20
                leftPadding: 20
                rightPadding: 20
                spacing: 12
                Text {
                    objectName: "voiceInfoTitle"
                    width: parent.width - 40
                    text: infoSheet.title
                    wrapMode: Text.Wrap
                    horizontalAlignment: Text.AlignLeft
                    color: Theme.colors.appBarForeground
                    font.family: Theme.fontFamily
                    font.pixelSize: 17
                    font.weight: Font.DemiBold
                    Accessible.role: Accessible.Heading
                    Accessible.name: text
                }
                Text {
                    objectName: "voiceInfoBody"
                    width: parent.width - 40
                    text: infoSheet.body
                    wrapMode: Text.Wrap
                    horizontalAlignment: Text.AlignLeft
                    color: Theme.colors.appBarForeground
                    font.family: Theme.fontFamily
                    font.pixelSize: 14
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
                PlatformPrimaryButton {
                    objectName: "voiceInfoOk"
                    width: parent.width - 40
                    text: cards.texts.ok
                    focus: true
                    onClicked: infoSheet.close()
                }
            }
        }
    }
}
