import QtQuick
import Zolvi.Ui
import Zolvi.Screens

// The providers section inside the settings page: its state is the shell's.
ProvidersSettingsSection {
    property SettingsScreenState shell
    property string language

    section: shell.providersSection
    rightToLeft: shell.rightToLeft
}
