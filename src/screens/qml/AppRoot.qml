import QtQuick
import QtQuick.Templates as T
import Zolvi.Ui
import Zolvi.Screens

// The root of the interface: the menu bar, the app frame with the chat screen as its home,
// and the dialogs the menus and the auth gate open. Route content follows the text direction;
// the menu bar does not.
Item {
    id: root

    required property RootAppState app
    required property DesktopMenuBar menuBar
    required property AuthGate gate
    // Null when the first-launch dialog cannot be offered.
    property FirstLaunchSetupState firstLaunch: null
    // The chat screen's state; null leaves the frame empty.
    property ChatScreenView chatScreen: null
    // Makes the settings screen's state each time the sheet opens.
    required property SettingsScreenFactory settingsScreens

    function showAbout() { about.open() }
    function openSettings() { settingsSheet.open() }
    function closeSettings() { settingsSheet.close() }
    function showMessage(text) { snackbar.show(text, false) }

    DesktopMenuBarView {
        id: bar
        objectName: "menuBarView"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        menuBar: root.menuBar
    }

    PlatformApp {
        objectName: "appFrame"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: bar.bottom
        anchors.bottom: parent.bottom
        LayoutMirroring.enabled: root.app.rightToLeft
        LayoutMirroring.childrenInherit: true
        title: root.app.title
        themeId: root.app.themeId
        animationsEnabled: root.app.animationsEnabled
        fontSizeAdjustment: root.app.fontSizeAdjustment
        home: Component {
            Item {
                Loader {
                    anchors.fill: parent
                    active: root.chatScreen !== null
                    sourceComponent: ChatScreen {
                        objectName: "chatScreen"
                        view: root.chatScreen
                        onSnackbarRequested: (text, isError) => snackbar.show(text, isError)
                    }
                }
            }
        }
    }

    AboutDialog {
        id: about
        objectName: "aboutDialog"
        rightToLeft: root.app.rightToLeft
    }

    // Made when the gate asks for it: the dialog needs its state, which exists only then.
    property FirstLaunchSetupDialog firstLaunchDialog: null
    Component {
        id: firstLaunchComponent
        FirstLaunchSetupDialog {
            objectName: "firstLaunchDialog"
            rightToLeft: root.app.rightToLeft
        }
    }

    PlatformSettingsSheet {
        id: settingsSheet
        objectName: "settingsSheet"
        heightFactor: 0.94
        contentComponent: Component {
            SettingsScreen {
                id: settingsScreen
                shell: root.settingsScreens.create(settingsScreen)
            }
        }
        onFinished: SettingsSheetLauncher.sheetClosed()
    }
    // Every caller opens the settings through the launcher, which calls openSettings().
    Component.onCompleted: SettingsSheetLauncher.setPresenter(root)
    Component.onDestruction: SettingsSheetLauncher.clearPresenter(root)

    // Over the sheets and the drawer while one is open: the overlay that holds them is shown
    // only then, so the bar moves there and back.
    Snackbar {
        id: snackbar
        objectName: "appSnackbar"
        readonly property Item overlay: T.Overlay.overlay
        parent: overlay && overlay.visible ? overlay : root
    }

    // Failures of the chat screen the user must know of (a message not stored or deleted).
    Connections {
        target: root.chatScreen ? root.chatScreen.chat : null
        function onNotify(text) { snackbar.show(text, true) }
    }

    Connections {
        target: root.gate
        function onFirstLaunchDialogRequested() {
            if (!root.firstLaunch || root.firstLaunchDialog)
                return
            root.firstLaunchDialog = firstLaunchComponent.createObject(root, { setup: root.firstLaunch })
            root.firstLaunchDialog.open()
        }
    }
}
