import QtQuick
import Zolvi.Ui
import Zolvi.Screens

// One provider's configuration as a place of the settings screen: made for the provider the
// providers section chose; its back button opens the providers section again.
ProviderConfigurationScreen {
    id: page

    property SettingsScreenState shell
    property string language

    config: shell.providersSection.createProviderConfig()
    rightToLeft: shell.rightToLeft

    Connections {
        target: page.config
        function onBack() { page.shell.back() }
    }
}
