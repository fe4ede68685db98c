import QtQuick
import Zolvi.Ui

// Test-only page that shows every part of the control kit, for screenshots.
//   scene "kit": the controls under a frosted bar; "popup": the same with the popup menu open;
//   "sheet": the same with a settings sheet open.
//   effects false: the same page without the frosted bar or the open overlay, i.e. the
//   unblurred source of the frosted areas.
Item {
    id: gallery

    property string scene: "kit"
    property bool effects: true

    readonly property bool iconsReady: icons.every((i) => !i.loading)
    readonly property bool overlayReady: scene === "kit" || !effects || overlayShown
    property bool overlayShown: false
    readonly property bool ready: iconsReady && overlayReady
    readonly property var icons: [icon1, icon2, icon3, icon4, icon5, icon6, icon7]

    width: 960
    height: 1180

    property string segment: "inline"
    property bool wifi: true
    property bool sync: false
    property real volume: 0.6

    PlatformScaffold {
        id: scaffold
        anchors.fill: parent
        extendBodyBehindAppBar: true
        appBar: gallery.effects ? bar : null

        // A colourful band under the bar, so the frosted pane has something to blur.
        Item {
            id: band
            width: parent.width
            height: 132
            clip: true
            Row {
                Repeater {
                    model: 40
                    Rectangle {
                        width: 24
                        height: band.height
                        color: ["#ff595e", "#ffca3a", "#8ac926", "#1982c4", "#6a4c93"][index % 5]
                    }
                }
            }
            Text {
                x: 24
                y: 70
                text: "Zolvi control kit \u2014 frosted bar over stripes"
                color: "white"
                font.family: Theme.fontFamily
                font.pixelSize: 30
                font.weight: Font.Bold
                style: Text.Outline
                styleColor: "#40000000"
            }
        }

        Row {
            x: 24
            y: 156
            spacing: 24

            Column {
                width: 444
                spacing: 14

                Text { text: "Buttons"; font.family: Theme.fontFamily; font.pixelSize: 13; font.weight: Font.DemiBold; color: Theme.colors.secondaryText }
                Flow {
                    width: parent.width
                    spacing: 10
                    PlatformElevatedButton { objectName: "elevatedButton"; text: "Elevated" }
                    PlatformPrimaryButton { text: "Save" }
                    PlatformAlertButton { text: "Delete" }
                    DialogOutlinedButton { text: "Cancel" }
                    PlatformElevatedButton { text: "Disabled"; enabled: false }
                    PlatformElevatedButton { text: "With icon"; iconName: "plus" }
                    PlatformIconButton { iconName: "settings"; tooltip: "Settings" }
                    PlatformIconButton { iconName: "star"; tooltip: "Favourite" }
                }

                Text { text: "Switches"; font.family: Theme.fontFamily; font.pixelSize: 13; font.weight: Font.DemiBold; color: Theme.colors.secondaryText }
                Row {
                    spacing: 16
                    PlatformSwitch { objectName: "switchOn"; value: true; Accessible.name: "Switch on" }
                    PlatformSwitch { objectName: "switchOff"; value: false; Accessible.name: "Switch off" }
                    PlatformToggleButton { label: "Natural width toggle"; value: true }
                }
                PlatformToggleButton {
                    width: parent.width
                    label: "A toggle whose label takes the free width and wraps when it is long enough to need two lines"
                    value: gallery.sync
                    onChanged: (v) => gallery.sync = v
                }

                PlatformTextField {
                    width: parent.width
                    decorated: true
                    placeholderText: "Type a message"
                    accessibleName: "Message"
                }
                PlatformTextField {
                    width: parent.width
                    decorated: true
                    text: "A text field grows with its text.\nSecond line."
                    accessibleName: "Notes"
                }

                PlatformCard {
                    width: parent.width
                    Text { text: "Card"; font.family: Theme.fontFamily; font.pixelSize: 16; font.weight: Font.DemiBold; color: Theme.colors.appBarForeground }
                    Text { width: parent.width; wrapMode: Text.Wrap; text: "Cards hold a start-aligned column with eight of padding."; font.family: Theme.fontFamily; font.pixelSize: 14; color: Theme.colors.secondaryText }
                }

                PlatformSelectableCard {
                    width: parent.width
                    isSelected: true
                    accessibleName: "Whisper on device"
                    trailing: ProviderIcon { providerId: "whisper"; size: 28; displayName: "Whisper" }
                    Text { text: "On-device"; font.family: Theme.fontFamily; font.pixelSize: 15; font.weight: Font.Medium; color: Theme.colors.appBarForeground }
                    Text { text: "Selected card with a trailing icon"; font.family: Theme.fontFamily; font.pixelSize: 13; color: Theme.colors.secondaryText }
                }
                PlatformSelectableCard {
                    width: parent.width
                    isSelected: false
                    accessibleName: "Cloud"
                    Text { text: "Cloud"; font.family: Theme.fontFamily; font.pixelSize: 15; font.weight: Font.Medium; color: Theme.colors.appBarForeground }
                    Text { text: "Not selected"; font.family: Theme.fontFamily; font.pixelSize: 13; color: Theme.colors.secondaryText }
                }

                Text { text: "Provider icons"; font.family: Theme.fontFamily; font.pixelSize: 13; font.weight: Font.DemiBold; color: Theme.colors.secondaryText }
                Row {
                    spacing: 12
                    ProviderIcon { id: icon1; providerId: "openai"; size: 14 }
                    ProviderIcon { id: icon2; providerId: "OpenRouter "; size: 20 }
                    ProviderIcon { id: icon3; providerId: "deepinfra"; size: 28 }
                    ProviderIcon { id: icon4; providerId: "local_llm"; size: 32 }
                    ProviderIcon { id: icon5; providerId: "Pollinations"; size: 32 }
                    ProviderIcon { id: icon6; providerId: "unknown provider"; displayName: "Mystery"; size: 32 }
                    ProviderIcon { id: icon7; providerId: ""; size: 32 }
                }
            }

            Column {
                width: 444
                spacing: 14

                Text { text: "Segmented selection"; font.family: Theme.fontFamily; font.pixelSize: 13; font.weight: Font.DemiBold; color: Theme.colors.secondaryText }
                PlatformSegmentedSelect {
                    width: parent.width
                    options: [{ value: "inline", label: "Edit in place" }, { value: "dialog", label: "Edit in a dialog" },
                              { value: "off", label: "Do not allow editing" }]
                    value: gallery.segment
                    onChanged: (v) => gallery.segment = v
                }

                PlatformSettingsGroup {
                    width: parent.width
                    header: "GENERAL"
                    PlatformSettingsNavTile { leadingIcon: "palette"; title: "Appearance"; subtitle: "Theme, text size"; tapAction: function() {} }
                    PlatformSettingsSelectTile { title: "Language"; value: "English"; tapAction: function() {} }
                    PlatformSettingsToggleTile { title: "Wi-Fi only downloads"; value: gallery.wifi; onChanged: (v) => gallery.wifi = v }
                    PlatformListRow { leadingIcon: "info"; title: "Read-only row"; subtitle: "Not interactive, muted"; rowEnabled: false }
                    PlatformSettingsNavTile {
                        leadingIcon: "globe"
                        title: "Row with trailing control"
                        tapAction: function() {}
                        trailing: ProviderIcon { providerId: "openrouter"; size: 28 }
                    }
                }

                PlatformSettingsGroup {
                    width: parent.width
                    header: "VOICE"
                    PlatformSettingsSliderTile {
                        title: "Speech rate"
                        value: gallery.volume
                        min: 0
                        max: 1
                        divisions: 10
                        minLabel: "Slow"
                        maxLabel: "Fast"
                        valueLabel: function(v) { return Math.round(v * 100) + " %" }
                        onChanged: (v) => gallery.volume = v
                    }
                    PlatformSettingsToggleTile { title: "Read answers aloud"; value: true; dense: true }
                }
            }
        }
    }

    // Stands in the bar where nothing is drawn on the pane: the area the effects test measures.
    Item {
        id: blurProbe
        objectName: "blurProbe"
        x: 72
        y: 10
        width: 200
        height: 36
    }
    // The same stripes just below the bar, drawn plainly: what the bar's pane blurs.
    Item {
        objectName: "bandProbe"
        x: 72
        y: 58
        width: 200
        height: 10
    }
    // Part of the page that the open popup menu covers with its blurred backdrop.
    Item {
        id: backdropProbe
        objectName: "backdropProbe"
        x: 24
        y: 170
        width: 300
        height: 160
    }

    PlatformAppBar {
        id: bar
        visible: gallery.effects
        title: "Kit gallery"
        leading: PlatformIconButton { iconName: "more"; tooltip: "Menu" }
        actions: [
            PlatformIconButton { iconName: "settings"; tooltip: "Settings" }
        ]
    }

    PlatformMenu {
        id: menu
        anchors.fill: parent
        onOpened: gallery.overlayShown = true
    }

    PlatformSettingsSheet {
        id: sheet
        heightFactor: 0.56
        contentComponent: PlatformSettingsPageScaffold {
            title: "Settings"
            asSheet: true
            PlatformSettingsGroup {
                width: parent.width
                header: "IN A SHEET"
                PlatformSettingsSelectTile { title: "Theme"; value: "Light Blue"; tapAction: function() {} }
                PlatformSettingsToggleTile { title: "Animations"; value: true }
                PlatformSettingsNavTile { leadingIcon: "folder"; title: "Data folder"; subtitle: "~/.local/share/Zolvi AI"; tapAction: function() {} }
            }
        }
        onOpened: gallery.overlayShown = true
    }


    function openOverlay() {
        if (!effects)
            return
        if (scene === "popup") {
            menu.show([
                { value: "copy", label: "Copy", icon: "copy" },
                { value: "speak", label: "Read aloud", icon: "speaker" },
                { value: "rename", label: "Rename", icon: "edit" },
                { divider: true },
                { value: "move", label: "Move to folder", icon: "folder" },
                { value: "delete", label: "Delete", icon: "delete", isDestructive: true }
            ], { position: Qt.point(560, 470), title: "Conversation" })
        } else if (scene === "sheet") {
            sheet.open()
        }
    }

    Component.onCompleted: Qt.callLater(openOverlay)
}
