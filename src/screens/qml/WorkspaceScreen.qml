import QtQuick
import QtQuick.Templates as T
import Zolvi.Ui
import Zolvi.Screens

// The workspace manager: a card per workspace (the current one selected) with rename and
// delete buttons; a tap switches. As a page it has the title, the add button and, in a sheet,
// the close button; `embedded` it is only the list, for the settings screen's section.
Item {
    id: screen
    objectName: "workspaceScreen"

    required property WorkspaceScreenState workspaces
    property bool asSheet: false
    property bool embedded: false
    property bool rightToLeft: false
    readonly property var texts: workspaces.texts
    // The sheet's close button, or a switch from within the sheet.
    signal closeRequested()

    implicitWidth: 420
    implicitHeight: embedded ? content.implicitHeight : 640
    LayoutMirroring.enabled: rightToLeft
    LayoutMirroring.childrenInherit: true

    Connections {
        target: screen.workspaces
        function onNotify(text) { snackbar.show(text, true) }
        function onCloseRequested() { if (screen.asSheet) screen.closeRequested() }
    }

    PlatformSettingsPageScaffold {
        id: page
        anchors.fill: parent
        visible: !screen.embedded
        title: screen.texts.workspaces
        asSheet: screen.asSheet
        maxWidth: 500
        actions: [
            PlatformIconButton {
                objectName: "addWorkspaceButton"
                iconName: "plus"
                tooltip: screen.texts.createNewWorkspace
                onClicked: screen.askCreate()
            },
            PlatformIconButton {
                objectName: "closeWorkspacesButton"
                visible: screen.asSheet
                iconName: "close-circle"
                iconColor: "#AEAEB2"
                tooltip: screen.texts.closeTooltip
                onClicked: screen.closeRequested()
            }
        ]

        Flickable {
            anchors.fill: parent
            anchors.bottomMargin: -16
            contentHeight: pageSlot.height
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            Item {
                id: pageSlot
                width: parent.width
                height: content.implicitHeight
            }
        }
    }

    // The body: in the page's scroller, or on its own when embedded.
    WorkspaceList {
        id: content
        parent: screen.embedded ? screen : pageSlot
        width: parent ? parent.width : 0
        workspaces: screen.workspaces
        embedded: screen.embedded
        onCreateRequested: screen.askCreate()
        onRenameRequested: (id, name) => {
            renameDialog.target = id
            renameDialog.stored = name
            renameDialog.ask(screen.texts.renameProfile, name, screen.workspaces.renameHint(name))
        }
        onDeleteRequested: (id, displayName) => {
            if (!screen.workspaces.canAskToDelete())
                return
            deleteDialog.target = id
            deleteDialog.text = screen.workspaces.deleteQuestion(displayName)
            deleteDialog.open()
        }
    }

    function askCreate() {
        createDialog.ask(texts.createNewWorkspace, "", texts.enterProfileName)
    }

    TextEntryDialog {
        id: createDialog
        objectName: "createWorkspaceDialog"
        rightToLeft: screen.rightToLeft
        cancelText: screen.texts.cancel
        confirmText: screen.texts.create
        onConfirmed: (text) => screen.workspaces.create(text)
    }

    TextEntryDialog {
        id: renameDialog
        objectName: "renameWorkspaceDialog"
        property string target
        property string stored
        rightToLeft: screen.rightToLeft
        cancelText: screen.texts.cancel
        confirmText: screen.texts.rename
        onConfirmed: (text) => screen.workspaces.rename(target, stored, text)
    }

    PlatformAlertDialog {
        id: deleteDialog
        objectName: "deleteWorkspaceDialog"
        property string target
        rightToLeft: screen.rightToLeft
        title: screen.texts.deleteProfile
        actions: [
            DialogOutlinedButton {
                objectName: "deleteWorkspaceCancel"
                text: screen.texts.cancel
                onClicked: deleteDialog.close()
            },
            PlatformAlertButton {
                objectName: "deleteWorkspaceConfirm"
                text: screen.texts.delete
                onClicked: {
                    deleteDialog.close()
                    screen.workspaces.confirmDelete(deleteDialog.target)
                }
            }
        ]
    }

    // Over every sheet: the screen may itself be in one.
    Snackbar {
        id: snackbar
        objectName: "workspaceSnackbar"
        parent: T.Overlay.overlay
    }
}
