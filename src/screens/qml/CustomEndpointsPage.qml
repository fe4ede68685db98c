import QtQuick
import Zolvi.Ui
import Zolvi.Screens

// The custom endpoints as a place of the settings screen; its back button opens the providers
// section again.
CustomEndpointsScreen {
    id: page

    property SettingsScreenState shell
    property string language

    endpoints: shell.providersSection.createCustomApiSettings()
    rightToLeft: shell.rightToLeft

    Connections {
        target: page.endpoints
        function onBack() { page.shell.back() }
    }
}
