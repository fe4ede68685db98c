import QtQuick
import Zolvi.Ui
import Zolvi.Screens

// The settings screen's voice section: the voice settings' cards, embedded; their configuration
// buttons open the voice list, Whisper models and model selection sub-sections.
Column {
    id: section
    objectName: "settings-voice-section"

    property SettingsScreenState shell
    property string language
    // A test may give a state of its own.
    property VoiceSettingsState voice: ownState

    VoiceSettingsState {
        id: ownState
        shell: section.shell
    }

    VoiceSettingsCards {
        width: section.width
        voice: section.voice
    }
}
