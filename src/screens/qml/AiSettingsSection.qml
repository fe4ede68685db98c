import QtQuick
import Zolvi.Ui
import Zolvi.Screens

// The AI section: the prompt presets, and what the assistant is told about the user's time
// and place.
Column {
    id: section
    objectName: "settings-ai-section"

    property SettingsScreenState shell
    property string language

    spacing: 12

    PlatformSettingsGroup {
        objectName: "settings-ai-prompts"
        visible: section.shell.promptsAvailable

        PlatformSettingsNavTile {
            objectName: "chatPromptsTile"
            leadingIcon: "chat"
            title: section.shell.texts.chatPrompts
            subtitle: section.shell.texts.chatPromptsDescription
            tapAction: function() { section.shell.openSection("chatPrompts") }
        }
        PlatformSettingsNavTile {
            objectName: "voicePromptsTile"
            leadingIcon: "microphone"
            title: section.shell.texts.voicePrompts
            subtitle: section.shell.texts.voicePromptsDescription
            tapAction: function() { section.shell.openSection("voicePrompts") }
        }
    }

    PlatformSettingsGroup {
        objectName: "settings-ai"

        PlatformSettingsToggleTile {
            objectName: "includeDateTimeTile"
            title: section.shell.texts.includeDateTimeInPrompt
            value: section.shell.includeDateTimeInPrompt
            onChanged: (value) => section.shell.includeDateTimeInPrompt = value
        }
        PlatformSettingsToggleTile {
            objectName: "shareLocationTile"
            title: section.shell.texts.shareApproximateLocation
            value: section.shell.allowLocationUsage
            onChanged: (value) => section.shell.allowLocationUsage = value
        }
    }
}
