import QtQuick
import QtQuick.Templates as T
import Zolvi.Ui
import Zolvi.Screens

// The developer section (and, empty, the app updates section): the build description, the
// hidden switches, the storage inspector and the full data wipe. No control of the settings
// screen opens either section.
Column {
    id: section
    objectName: "settings-developer"

    property SettingsScreenState shell
    property string language
    // The developer section shows everything; the app updates section nothing.
    readonly property bool fullDevMode: shell.currentSection === "developer"
    readonly property var texts: shell.texts

    spacing: 12

    Text {
        objectName: "buildInfoText"
        visible: section.fullDevMode
        width: parent.width
        leftPadding: 10
        rightPadding: 10
        horizontalAlignment: Text.AlignLeft
        text: section.shell.buildInfo
        wrapMode: Text.WrapAnywhere
        color: Theme.colors.secondaryText
        font.family: Theme.fontFamily
        font.pixelSize: Theme.type.label
    }

    PlatformSettingsGroup {
        objectName: "developerSwitches"
        visible: section.fullDevMode

        PlatformSettingsToggleTile {
            objectName: "enableCloudTile"
            title: section.texts.enableCloudLabel
            value: section.shell.cloudEnabled
            onChanged: (value) => section.shell.cloudEnabled = value
        }
        PlatformSettingsToggleTile {
            objectName: "enableZolviCloudTile"
            title: section.texts.enableZolviCloudServices
            value: section.shell.zolviCloudEnabled
            onChanged: (value) => section.shell.zolviCloudEnabled = value
        }
        PlatformSettingsToggleTile {
            objectName: "enableOpenClawTile"
            title: section.texts.enableOpenClaw
            value: section.shell.openClawEnabled
            onChanged: (value) => section.shell.openClawEnabled = value
        }
        PlatformSettingsToggleTile {
            objectName: "voiceTestingModeTile"
            title: section.texts.voiceTestingModeLabel
            value: section.shell.voiceTestingMode
            onChanged: (value) => section.shell.voiceTestingMode = value
        }
        PlatformSettingsToggleTile {
            objectName: "vadDiagnosticModeTile"
            title: section.texts.vadDiagnosticModeLabel
            value: section.shell.vadDiagnosticMode
            onChanged: (value) => section.shell.vadDiagnosticMode = value
        }
        PlatformSettingsToggleTile {
            objectName: "displayVoiceChatStatusTile"
            title: section.texts.displayVoiceChatStatusLabel
            value: section.shell.displayVoiceChatStatus
            onChanged: (value) => section.shell.displayVoiceChatStatus = value
        }
        PlatformSettingsToggleTile {
            objectName: "chatMarkdownDebugModeTile"
            title: section.texts.chatMarkdownDebugModeLabel
            value: section.shell.chatMarkdownDebugMode
            onChanged: (value) => section.shell.chatMarkdownDebugMode = value
        }
        PlatformSettingsToggleTile {
            objectName: "showInternalMessagesTile"
            title: section.texts.showInternalMessagesLabel
            value: section.shell.showInternalMessages
            onChanged: (value) => section.shell.showInternalMessages = value
        }
        PlatformSettingsToggleTile {
            objectName: "disableCreditsDisplayTile"
            title: section.texts.disableCreditsDisplayLabel
            value: section.shell.disableCreditsDisplay
            onChanged: (value) => section.shell.disableCreditsDisplay = value
        }
    }

    PlatformElevatedButton {
        objectName: "inspectStorageButton"
        visible: section.fullDevMode
        width: parent.width
        text: section.texts.devInspectStorage
        onClicked: section.shell.inspectStorage()
    }

    PlatformElevatedButton {
        objectName: "wipeAllDataButton"
        visible: section.fullDevMode
        width: parent.width
        text: section.texts.devWipeAllData
        // The error colour is light in dark themes: dark text on it there.
        style: ({ background: Theme.error, foreground: Theme.dark ? Theme.colors.scaffoldBackground : Theme.extra.onPrimary,
                  border: Theme.error })
        onClicked: wipeConfirmation.open()
    }

    PlatformAlertDialog {
        id: wipeConfirmation
        objectName: "wipeConfirmation"
        rightToLeft: section.shell.rightToLeft
        title: section.texts.devWipeAllDataTitle
        // A fixed width for the long message; the column lays it out at the next polish, so
        // that its height does not feed back into the dialog's size while it is computed.
        content: Item {
            implicitWidth: 440
            implicitHeight: wipeBody.implicitHeight
            Column {
                id: wipeBody
                width: parent.width
                Text {
                    objectName: "wipeMessage"
                    width: parent.width
                    LayoutMirroring.enabled: section.shell.rightToLeft
                    horizontalAlignment: Text.AlignLeft
                    text: section.texts.devWipeAllDataMessage
                    wrapMode: Text.Wrap
                    color: Theme.colors.appBarForeground
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.type.bodyLarge
                    lineHeight: 1.3
                }
            }
        }
        actions: [
            PlatformElevatedButton {
                objectName: "cancelWipe"
                text: section.texts.cancel
                onClicked: wipeConfirmation.close()
            },
            PlatformAlertButton {
                objectName: "confirmWipe"
                text: section.texts.wipeEverything
                onClicked: {
                    wipeConfirmation.close()
                    section.shell.wipeAllDataAndExit()
                }
            }
        ]
    }

    StorageInspectorDialog {
        id: inspector
        objectName: "storageInspector"
        rightToLeft: section.shell.rightToLeft
        title: section.texts.appStorageInspectorTitle
        emptyText: section.texts.emptyLabel
        dismissText: section.texts.dismiss
    }

    Connections {
        target: section.shell
        function onStorageInspectorReady(report) {
            inspector.report = report
            inspector.open()
        }
    }
}
