import QtQuick
import QtQuick.Dialogs
import QtQuick.Templates as T
import Zolvi.Ui
import Zolvi.Screens

// The providers section's content: one row per provider with its settings button and switch,
// then the buttons that export and import the provider keys file.
// The settings screen puts it into its page and gives it
// `shell`; a test may give a `section` of its own instead.
Column {
    id: root
    objectName: "settings-provider"

    property SettingsScreenState shell: null
    property string language
    property ProvidersSectionState section: ownSection
    property bool rightToLeft: shell ? shell.rightToLeft : false
    readonly property var texts: section.texts

    ProvidersSectionState {
        id: ownSection
        shell: root.shell
    }

    LayoutMirroring.enabled: rightToLeft
    LayoutMirroring.childrenInherit: true
    width: parent ? parent.width : 480
    spacing: 12

    SettingsNoticeText {
        objectName: "providersLoadError"
        width: parent.width
        leftPadding: 10
        rightPadding: 10
        text: root.section.loadError
    }
    SettingsNoticeText {
        objectName: "providersNotice"
        width: parent.width
        leftPadding: 10
        rightPadding: 10
        isError: false
        text: root.section.notice
    }

    PlatformSettingsGroup {
        objectName: "providerGroup"
        visible: providerRows.count > 0

        Repeater {
            id: providerRows
            model: root.section.rows

            PlatformListRow {
                id: row
                required property string providerId
                required property string name
                required property bool providerEnabled
                required property bool hasSettings
                required property bool switchUsable

                objectName: "providerRow_" + providerId
                title: name
                rowEnabled: true
                tapAction: hasSettings ? function() { root.section.openProviderSettings(row.providerId) } : null
                leading: ProviderIcon {
                    providerId: row.providerId
                    displayName: row.name
                    size: Theme.isIOS ? 28 : 32
                    anchors.verticalCenter: parent ? parent.verticalCenter : undefined
                }
                trailing: Row {
                    spacing: 6
                    PlatformIconButton {
                        objectName: "providerSettingsButton"
                        visible: row.hasSettings
                        width: 36
                        height: 36
                        anchors.verticalCenter: parent.verticalCenter
                        iconName: "settings"
                        iconSize: 20
                        tooltip: root.texts.settingsTitle
                        onClicked: root.section.openProviderSettings(row.providerId)
                    }
                    PlatformSwitch {
                        objectName: "providerSwitch"
                        anchors.verticalCenter: parent.verticalCenter
                        value: row.providerEnabled
                        interactive: row.switchUsable
                        opacity: row.switchUsable ? 1 : 0.5
                        Accessible.name: row.name
                        onChanged: (v) => root.section.setProviderEnabled(row.providerId, v)
                    }
                }
            }
        }
    }

    Column {
        width: parent.width
        spacing: 8

        PlatformElevatedButton {
            objectName: "exportKeysButton"
            width: parent.width
            iconName: "download"
            text: root.texts.exportKeysButton
            onClicked: exportDialog.active = true
        }
        PlatformElevatedButton {
            objectName: "importKeysButton"
            width: parent.width
            iconName: "upload"
            text: root.texts.importKeysButton
            onClicked: importDialog.active = true
        }
    }

    Connections {
        target: root.section
        function onMessageShown(message, isError) { snackbar.show(message, isError) }
    }

    // Made when needed: the dialogs are platform windows. The state takes the chosen file.
    Loader {
        id: exportDialog
        objectName: "exportKeysDialog"
        active: false
        sourceComponent: FileDialog {
            title: root.texts.exportKeysTitle
            fileMode: FileDialog.SaveFile
            nameFilters: ["JSON (*.json)"]
            currentFolder: root.section.keysFolder()
            selectedFile: root.section.keysFolder() + "/" + root.section.keysFileName()
            Component.onCompleted: open()
            onAccepted: {
                root.section.exportProviderKeys(selectedFile)
                exportDialog.active = false
            }
            onRejected: exportDialog.active = false
        }
    }
    Loader {
        id: importDialog
        objectName: "importKeysDialog"
        active: false
        sourceComponent: FileDialog {
            fileMode: FileDialog.OpenFile
            nameFilters: ["JSON (*.json)"]
            currentFolder: root.section.keysFolder()
            Component.onCompleted: open()
            onAccepted: {
                root.section.importProviderKeys(selectedFile)
                importDialog.active = false
            }
            onRejected: importDialog.active = false
        }
    }

    // Over the sheet: the section scrolls inside the page, the message stays at the window's foot.
    Snackbar {
        id: snackbar
        objectName: "providersSnackbar"
        parent: T.Overlay.overlay
        z: 10000
    }
}
