import QtQuick
import Zolvi.Ui
import Zolvi.Screens

// The providers section inside a settings page, as the settings screen shows it.
PlatformSettingsPageScaffold {
    id: page

    required property ProvidersSectionState section
    property bool rightToLeft: false

    title: section.texts.providerSettings
    asSheet: true
    LayoutMirroring.enabled: rightToLeft
    LayoutMirroring.childrenInherit: true
    leading: PlatformIconButton { iconName: page.rightToLeft ? "chevron-right" : "chevron-left" }
    actions: [PlatformIconButton { iconName: "close-circle" }]

    Flickable {
        anchors.fill: parent
        contentHeight: content.height
        clip: true
        ProvidersSettingsSection {
            id: content
            width: parent.width
            section: page.section
            rightToLeft: page.rightToLeft
        }
    }
}
