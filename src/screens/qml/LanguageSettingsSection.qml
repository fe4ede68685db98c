import QtQuick
import Zolvi.Ui
import Zolvi.Screens

// The language section: the interface language, the layout direction, and the alternate
// language with its two switches. The pickers are the shell's; their sheet shows while one is
// open.
Column {
    id: section
    objectName: "settings-language"

    property SettingsScreenState shell
    property string language

    spacing: 12

    PlatformSettingsGroup {
        objectName: "settings-language-interface"

        PlatformSettingsSelectTile {
            objectName: "languageTile"
            title: section.shell.texts.language
            // A name in a right-to-left script keeps its place first in a left-to-right row.
            value: (section.shell.rightToLeft ? "" : "\u200E") + section.shell.interfaceLanguageLabel
            tapAction: function() { section.shell.openLanguagePicker() }
        }
    }

    PlatformSettingsGroup {
        objectName: "settings-language-layout"
        header: section.shell.texts.displayLayout

        PlatformSettingsToggleTile {
            objectName: "rightToLeftTile"
            title: section.shell.texts.enableRightToLeft
            value: section.shell.useRtl
            onChanged: (value) => section.shell.useRtl = value
        }
    }

    PlatformSettingsGroup {
        objectName: "settings-language-alternate"

        PlatformSettingsSelectTile {
            objectName: "alternateLanguageTile"
            title: section.shell.texts.alternateLanguage
            value: (section.shell.rightToLeft ? "" : "\u200E") + section.shell.alternateLanguageLabel
            tapAction: function() { section.shell.openAlternateLanguagePicker() }
        }
        PlatformSettingsToggleTile {
            objectName: "alternateInChatTile"
            title: section.shell.texts.enableInChat
            value: section.shell.enableAlternateLanguage
            onChanged: (value) => section.shell.enableAlternateLanguage = value
        }
        PlatformSettingsToggleTile {
            objectName: "alternateInInterfaceTile"
            title: section.shell.texts.enableInUserInterface
            value: section.shell.enableAlternateInterface
            onChanged: (value) => section.shell.enableAlternateInterface = value
        }
    }

    // Open while the shell has a picker; Save and Cancel end the picker, which closes it, and
    // any other dismissal cancels it.
    PlatformSettingsSheet {
        id: pickerSheet
        objectName: "languagePickerSheet"
        readonly property LanguagePickerState picker: section.shell.languagePicker
        heightFactor: 0.98
        contentComponent: Component {
            LanguagePickerContent {
                picker: pickerSheet.picker
            }
        }
        onPickerChanged: picker ? open() : close()
        onFinished: if (picker) picker.cancel()
    }
}
