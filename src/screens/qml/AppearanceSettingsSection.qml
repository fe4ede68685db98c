import QtQuick
import Zolvi.Ui
import Zolvi.Screens

// The appearance section: theme, display options and the chat text size.
Column {
    id: section
    objectName: "settings-appearance-section"

    property SettingsScreenState shell
    property string language

    PlatformSettingsGroup {
        objectName: "settings-appearance"

        PlatformSettingsSelectTile {
            objectName: "themeTile"
            visible: section.shell.themeOptions.length > 0
            title: section.shell.texts.themeSelection
            value: section.shell.themeName
            tapAction: function() { themePicker.open() }
        }
        PlatformSettingsToggleTile {
            objectName: "popupMenusTile"
            title: section.shell.texts.enablePopupMenus
            value: section.shell.usePopupMenus
            onChanged: (value) => section.shell.usePopupMenus = value
        }
        PlatformSettingsToggleTile {
            objectName: "modelNamesTile"
            title: section.shell.texts.showModelNamesInChats
            value: section.shell.showModelNames
            onChanged: (value) => section.shell.showModelNames = value
        }
        PlatformSettingsToggleTile {
            objectName: "creditUsageTile"
            title: section.shell.texts.showCreditUsageInChats
            value: section.shell.showUsageStats
            onChanged: (value) => section.shell.showUsageStats = value
        }
        PlatformSettingsToggleTile {
            objectName: "animationsTile"
            title: section.shell.texts.enableAnimations
            value: section.shell.animationsEnabled
            onChanged: (value) => section.shell.animationsEnabled = value
        }
        PlatformSettingsToggleTile {
            objectName: "navigationLabelsTile"
            title: section.shell.texts.showNavigationLabels
            value: section.shell.showNavigationLabels
            onChanged: (value) => section.shell.showNavigationLabels = value
        }
        PlatformSettingsSliderTile {
            objectName: "fontSizeTile"
            title: section.shell.texts.fontSize
            value: section.shell.fontSizeAdjustment
            min: -6
            max: 8
            divisions: 14
            minLabel: section.shell.texts.smaller
            maxLabel: section.shell.texts.larger
            // Reads the language so that the label follows it.
            valueLabel: function(v) { return section.language !== "" ? section.shell.fontSizeLabelFor(v) : "" }
            onChanged: (value) => section.shell.fontSizeAdjustment = value
        }
    }

    PlatformSettingsSheet {
        id: themePicker
        objectName: "themePicker"
        contentComponent: Component {
            ThemePickerContent {
                shell: section.shell
            }
        }
        onFinished: (result) => {
            if (result !== undefined && result !== null)
                section.shell.chooseTheme(result)
        }
    }
}
