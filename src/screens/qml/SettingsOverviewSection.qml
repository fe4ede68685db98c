import QtQuick
import Zolvi.Ui
import Zolvi.Screens

// The overview: every section the screen offers, then the privacy policy and the terms.
Column {
    id: section
    objectName: "settings-overview"

    property SettingsScreenState shell
    property string language

    spacing: 16

    component EntryTile: PlatformSettingsNavTile {
        id: tile
        required property var modelData
        objectName: "settingsEntry_" + modelData.id
        title: modelData.title
        leading: SettingsIconBadge {
            glyph: tile.modelData.icon
            darkGlyph: section.shell.badgeIconDark(Theme.colors.primaryAccent)
        }
        tapAction: function() { section.shell.activateEntry(tile.modelData.id) }
    }

    PlatformSettingsGroup {
        objectName: "settingsPrimaryGroup"
        Repeater {
            model: section.shell.primaryEntries
            delegate: EntryTile {}
        }
    }

    PlatformSettingsGroup {
        objectName: "settingsSecondaryGroup"
        Repeater {
            model: section.shell.secondaryEntries
            delegate: EntryTile {}
        }
    }
}
