import QtQuick
import QtQuick.Templates as T
import Zolvi.Ui
import Zolvi.Screens

// The cloud sync section: the sync state (icon, title, detail), Sync Now, and the button that
// shows the recovery phrase. The settings screen gives `shell`; a test may give `sync` of its
// own instead.
Column {
    id: section
    objectName: "settings-cloud-sync-section"

    property SettingsScreenState shell: null
    property string language
    property CloudSyncSectionState sync: ownSync
    readonly property var texts: sync.texts
    readonly property bool rightToLeft: sync.rightToLeft

    // The recovery-phrase view dialog.
    function openRecoveryPhraseView() {
        phraseDialogs.dialogs.openEncryptionKeyDialog()
    }

    // Hidden: the dialogs and their snackbar show in the window's overlay.
    RecoveryPhraseDialogHost {
        id: phraseDialogs
        visible: false
        shell: section.shell
    }

    CloudSyncSectionState {
        id: ownSync
        shell: section.shell
    }

    Connections {
        target: section.sync
        function onNotify(text, isError) { snackbar.show(text, isError) }
        function onRecoveryPhraseViewRequested() { section.openRecoveryPhraseView() }
    }

    // "x ago" follows the clock while the section is shown.
    Timer {
        interval: 30000
        repeat: true
        running: section.visible
        onTriggered: section.sync.refreshTime()
    }

    readonly property var _looks: ({
        idle: { glyph: "cloud-check", color: "#34C759" },
        syncing: { glyph: "refresh", color: "#007AFF" },
        error: { glyph: "info", color: "#FF3B30" },
        offline: { glyph: "cloud-off", color: "#8E8E93" },
        disabled: { glyph: "cloud", color: "#FF9500" }
    })
    readonly property var _look: _looks[sync.status] || _looks.disabled

    width: parent ? parent.width : 480
    spacing: 12

    PlatformCard {
        objectName: "syncStatusRow"
        width: parent.width
        Accessible.role: Accessible.StaticText
        Accessible.name: section.sync.detail !== "" ? section.sync.title + ", " + section.sync.detail : section.sync.title

        Item {
            width: parent.width
            implicitHeight: Math.max(statusIcon.height, statusTexts.implicitHeight) + 8
            // One icon a status, the current one shown: a glyph layer redrawn in place kept the
            // previous status's picture under the software renderer.
            Item {
                id: statusIcon
                objectName: "syncStatusIcon"
                anchors.left: parent.left
                anchors.leftMargin: 4
                anchors.verticalCenter: parent.verticalCenter
                width: 28
                height: 28
                Repeater {
                    model: ["idle", "syncing", "error", "offline", "disabled"]
                    delegate: KitIcon {
                        required property string modelData
                        visible: modelData === (section._looks[section.sync.status] ? section.sync.status : "disabled")
                        glyph: section._looks[modelData].glyph
                        color: section._looks[modelData].color
                        size: 28
                    }
                }
            }
            Column {
                id: statusTexts
                anchors.left: statusIcon.right
                anchors.leftMargin: 12
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                spacing: 2
                Text {
                    objectName: "syncStatusTitle"
                    width: parent.width
                    horizontalAlignment: Text.AlignLeft
                    wrapMode: Text.Wrap
                    text: section.sync.title
                    color: section._look.color
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.type.bodyLarge
                    font.weight: Font.DemiBold
                }
                Text {
                    objectName: "syncStatusDetail"
                    visible: text !== ""
                    width: parent.width
                    horizontalAlignment: Text.AlignLeft
                    wrapMode: Text.Wrap
                    text: section.sync.detail
                    color: "#8E8E93"
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.type.caption
                }
            }
        }
    }

    PlatformElevatedButton {
        objectName: "syncNowButton"
        visible: section.sync.showSyncNow
        enabled: !section.sync.manualSyncRunning
        width: parent.width
        iconName: "refresh"
        text: section.sync.manualSyncRunning ? section.texts.syncStatusSyncing : section.texts.syncNow
        Accessible.name: text
        onClicked: section.sync.syncNow()
    }

    PlatformElevatedButton {
        objectName: "viewEncryptionKeyButton"
        width: parent.width
        iconName: "lock"
        text: section.texts.viewEncryptionKey
        Accessible.name: text
        onClicked: section.sync.viewEncryptionKey()
    }

    Snackbar {
        id: snackbar
        objectName: "syncSnackbar"
        parent: T.Overlay.overlay
    }
}
