import QtQuick
import QtQuick.Dialogs
import QtQuick.Templates as T
import Zolvi.Ui
import Zolvi.Screens

// The storage section: where data, settings and secrets are kept and how much the data
// directory holds, and the actions on the data directory. The settings screen gives `shell`;
// a test may give a `storage` of its own instead.
Column {
    id: section
    objectName: "settings-storage-section"

    property SettingsScreenState shell: null
    property string language
    property StorageSettingsState storage: ownStorage
    readonly property var texts: storage.texts
    readonly property bool rightToLeft: shell ? shell.rightToLeft : false

    StorageSettingsState {
        id: ownStorage
        shell: section.shell
    }

    width: parent ? parent.width : 480
    spacing: 12

    PlatformSettingsGroup {
        objectName: "settings-storage"

        PlatformListRow {
            objectName: "dataLocationRow"
            title: section.texts.settingsAndDataLocation
            subtitle: section.storage.dataLocationText
        }
        PlatformListRow {
            objectName: "preferencesLocationRow"
            title: section.texts.storageSettingsTitle
            subtitle: section.storage.preferencesLocationText
        }
        PlatformListRow {
            objectName: "secretsLocationRow"
            title: section.texts.secureSettingsTitle
            subtitle: section.storage.secretsLocationText
        }
        PlatformListRow {
            objectName: "dataSizeRow"
            title: section.texts.dataSize
            subtitle: section.storage.dataSizeText
            trailing: Item {
                implicitWidth: 36
                implicitHeight: 36
                PlatformSpinner {
                    objectName: "dataSizeSpinner"
                    anchors.centerIn: parent
                    visible: section.storage.loading
                    size: 18
                }
                PlatformIconButton {
                    objectName: "refreshButton"
                    anchors.fill: parent
                    visible: !section.storage.loading
                    iconName: "refresh"
                    iconSize: 20
                    tooltip: section.texts.refresh
                    onClicked: section.storage.refresh()
                }
            }
        }
        PlatformSettingsNavTile {
            objectName: "changeDirectoryTile"
            leadingIcon: "folder"
            title: section.texts.changeDataDirectory
            tapAction: function() { folderDialog.open() }
        }
        PlatformSettingsNavTile {
            objectName: "openInFileManagerTile"
            leadingIcon: "folder-open"
            title: section.texts.openInFileManager
            tapAction: function() { section.storage.openInFileManager() }
        }
        PlatformSettingsNavTile {
            objectName: "resetDirectoryTile"
            visible: section.storage.customDirectory
            leadingIcon: "restore"
            title: section.texts.resetToDefault
            tapAction: function() { section.storage.requestReset() }
        }
    }

    FolderDialog {
        id: folderDialog
        title: section.texts.changeDataDirectory
        onAccepted: section.storage.directoryPicked(selectedFolder)
    }

    // The change or the reset, waiting for the user's answer.
    PlatformAlertDialog {
        id: confirmation
        objectName: "storageConfirmation"
        readonly property bool change: section.storage.pendingConfirmation === "change"
        visible: section.storage.pendingConfirmation !== ""
        rightToLeft: section.rightToLeft
        title: change ? section.texts.changeDataDirectory : section.texts.resetDataDirectory
        // Escape answers no.
        onClosed: if (section.storage.pendingConfirmation !== "") section.storage.answerConfirmation(false)
        content: Item {
            implicitWidth: 420
            implicitHeight: confirmationBody.implicitHeight
            LayoutMirroring.enabled: section.rightToLeft
            LayoutMirroring.childrenInherit: true
            Column {
                id: confirmationBody
                width: parent.width
                spacing: 12
                Text {
                    objectName: "confirmationText"
                    width: parent.width
                    horizontalAlignment: Text.AlignLeft
                    text: confirmation.change ? section.texts.changeDataDirWarning : section.texts.resetDataDirConfirm
                    wrapMode: Text.Wrap
                    color: Theme.colors.appBarForeground
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.type.bodyLarge
                    lineHeight: 1.3
                }
                Column {
                    visible: confirmation.change
                    width: parent.width
                    Text {
                        width: parent.width
                        horizontalAlignment: Text.AlignLeft
                        text: section.texts.newLocationPrefix
                        color: Theme.colors.secondaryText
                        font.family: Theme.fontFamily
                        font.pixelSize: Theme.type.label
                    }
                    Text {
                        objectName: "newLocationPath"
                        width: parent.width
                        horizontalAlignment: Text.AlignLeft
                        text: section.storage.pendingPath
                        wrapMode: Text.WrapAnywhere
                        color: Theme.colors.secondaryText
                        font.family: Theme.fontFamily
                        font.pixelSize: Theme.type.label
                    }
                }
            }
        }
        actions: [
            PlatformElevatedButton {
                objectName: "cancelConfirmation"
                text: section.texts.cancel
                onClicked: section.storage.answerConfirmation(false)
            },
            PlatformPrimaryButton {
                objectName: "acceptConfirmation"
                text: confirmation.change ? section.texts.confirm : section.texts.resetButton
                onClicked: section.storage.answerConfirmation(true)
            }
        ]
    }

    // After a change or a reset: it informs, and the user closes it.
    PlatformAlertDialog {
        id: advice
        objectName: "restartAdvice"
        rightToLeft: section.rightToLeft
        actions: [
            PlatformPrimaryButton {
                objectName: "adviceOk"
                text: section.texts.ok
                onClicked: advice.close()
            }
        ]
    }

    Snackbar {
        id: snackbar
        objectName: "storageSnackbar"
        parent: T.Overlay.overlay
        z: 10000
    }

    Connections {
        target: section.storage
        function onMessageShown(message, isError) { snackbar.show(message, isError) }
        function onAdviceShown(title, text) {
            advice.title = title
            advice.text = text
            advice.open()
        }
    }
}
