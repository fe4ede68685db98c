import QtQuick
import Zolvi.Ui
import Zolvi.Screens

// One mode's card of the voice settings: a dial icon and the mode's title, then the voice-input
// and voice-output rows, each a label with its configuration button over a drop-down. A tap
// outside the controls makes this mode the active one.
PlatformSelectableCard {
    id: card

    property VoiceSettingsState voice
    property PlatformMenu menu
    property bool lowData: false
    readonly property var texts: voice.texts
    readonly property string title: lowData ? texts.lowDataMode : texts.normalDataMode

    objectName: lowData ? "lowDataModeCard" : "normalModeCard"
    width: parent ? parent.width : implicitWidth
    isSelected: voice.lowDataMode === lowData
    accessibleName: title
    onClicked: voice.setActiveMode(lowData)

    Row {
        width: parent.width
        height: 32
        spacing: 10
        Rectangle {
            width: 32
            height: 32
            radius: width / 2
            color: Theme.alpha(Theme.primary, 0.14)
            KitIcon {
                anchors.centerIn: parent
                glyph: card.lowData ? "gauge-empty" : "gauge-full"
                size: 18
                color: Theme.primary
            }
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            width: parent.width - 42
            text: card.title
            elide: Text.ElideRight
            horizontalAlignment: Text.AlignLeft
            color: Theme.colors.appBarForeground
            font.family: Theme.fontFamily
            font.pixelSize: Theme.type.bodyLarge
            font.weight: Font.Bold
            Accessible.role: Accessible.Heading
            Accessible.name: text
        }
    }

    Item { width: 1; height: 10 }

    VoiceProviderRow {
        objectName: card.lowData ? "lowDataInputRow" : "normalInputRow"
        width: parent.width
        label: card.texts.voiceInput
        options: card.voice.sttOptions
        value: card.lowData ? card.voice.lowDataSttProvider : card.voice.normalSttProvider
        menu: card.menu
        onChosen: (value) => card.voice.setSttProvider(value, card.lowData)
        onConfigure: card.voice.showSttProviderConfig(card.lowData)
    }

    Item { width: 1; height: 8 }

    VoiceProviderRow {
        objectName: card.lowData ? "lowDataOutputRow" : "normalOutputRow"
        width: parent.width
        label: card.texts.voiceOutput
        options: card.voice.ttsOptions
        value: card.lowData ? card.voice.lowDataTtsProvider : card.voice.normalTtsProvider
        menu: card.menu
        onChosen: (value) => card.voice.setTtsProvider(value, card.lowData)
        onConfigure: card.voice.showTtsProviderConfig(card.lowData)
    }
}
