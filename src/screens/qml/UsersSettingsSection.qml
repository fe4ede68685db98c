import QtQuick
import QtQuick.Templates as T
import Zolvi.Ui
import Zolvi.Screens

// The users section: a card per local user (the current one selected) with its cloud link,
// OpenClaw, rename and delete buttons; then the buttons that create a user, create an OpenClaw
// user and connect a subscribed cloud user. The settings screen gives `shell`; a test may give
// `users` of its own instead.
Column {
    id: section
    objectName: "settings-users-section"

    property SettingsScreenState shell: null
    property string language
    property UsersSectionState users: ownUsers
    readonly property var texts: users.texts
    readonly property bool rightToLeft: users.rightToLeft

    // The recovery-phrase entry dialog; its phrase goes to users.connectWithPhrase(phrase).
    function openRecoveryPhraseEntry() {
        phraseDialogs.dialogs.openEncryptionKeyInputDialog()
    }

    // Hidden: the dialogs and their snackbar show in the window's overlay.
    RecoveryPhraseDialogHost {
        id: phraseDialogs
        visible: false
        shell: section.shell
        onPhraseEntered: (phrase) => section.users.connectWithPhrase(phrase)
    }

    UsersSectionState {
        id: ownUsers
        shell: section.shell
    }

    Connections {
        target: section.users
        function onNotify(text) { snackbar.show(text, true) }
        function onRecoveryPhraseEntryRequested() { section.openRecoveryPhraseEntry() }
    }

    width: parent ? parent.width : 480
    spacing: 12

    PlatformSpinner {
        objectName: "usersLoading"
        visible: section.users.loading
        anchors.horizontalCenter: parent.horizontalCenter
    }

    Text {
        objectName: "usersError"
        visible: !section.users.loading && section.users.loadError !== ""
        width: parent.width
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
        text: section.users.loadError
        color: Theme.error
        font.family: Theme.fontFamily
        font.pixelSize: Theme.type.body
    }

    Repeater {
        model: section.users.users
        delegate: UserCard {
            required property var modelData
            user: modelData
            width: section.width
            users: section.users
            texts: section.texts
            onRenameRequested: (id, name) => {
                renameDialog.target = id
                renameDialog.stored = name
                renameDialog.ask(section.texts.renameUser, name, section.users.renameHint(name))
            }
            onDeleteRequested: (id, displayName) => {
                deleteDialog.target = id
                deleteDialog.question = section.users.deleteQuestion(displayName)
                deleteDialog.open()
            }
        }
    }

    PlatformElevatedButton {
        objectName: "createUserButton"
        visible: !section.users.loading && section.users.loadError === ""
        width: parent.width
        iconName: "plus"
        text: section.texts.createNewUser
        Accessible.name: text
        onClicked: section.askCreate("standard")
    }
    PlatformElevatedButton {
        objectName: "createOpenClawUserButton"
        visible: section.users.openClawEnabled && !section.users.loading && section.users.loadError === ""
        width: parent.width
        iconName: "hub"
        text: section.texts.createOpenClawUser
        Accessible.name: text
        onClicked: section.askCreate("openclaw")
    }
    PlatformElevatedButton {
        objectName: "connectSubscribedUserButton"
        visible: section.users.cloudEnabled && !section.users.loading && section.users.loadError === ""
        width: parent.width
        iconName: "cloud-download"
        text: section.texts.connectSubscribedUser
        Accessible.name: text
        onClicked: section.users.connectSubscribedUser()
    }

    function askCreate(userType) {
        createDialog.userType = userType
        createDialog.ask(users.createTitle(userType), "", texts.enterUserName)
    }

    TextEntryDialog {
        id: createDialog
        objectName: "createUserDialog"
        property string userType: "standard"
        rightToLeft: section.rightToLeft
        cancelText: section.texts.cancel
        confirmText: section.texts.create
        onConfirmed: (text) => section.users.create(text, userType)
    }

    TextEntryDialog {
        id: renameDialog
        objectName: "renameUserDialog"
        property string target
        property string stored
        rightToLeft: section.rightToLeft
        cancelText: section.texts.cancel
        confirmText: section.texts.rename
        onConfirmed: (text) => section.users.rename(target, stored, text)
    }

    PlatformAlertDialog {
        id: deleteDialog
        objectName: "deleteUserDialog"
        property string target
        property string question
        rightToLeft: section.rightToLeft
        title: section.texts.deleteUser
        content: Item {
            implicitWidth: 380
            implicitHeight: questionBody.implicitHeight
            LayoutMirroring.enabled: section.rightToLeft
            LayoutMirroring.childrenInherit: true
            Column {
                id: questionBody
                width: parent.width
                Text {
                    objectName: "deleteUserQuestion"
                    width: parent.width
                    horizontalAlignment: Text.AlignLeft
                    wrapMode: Text.Wrap
                    text: deleteDialog.question
                    color: Theme.colors.appBarForeground
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.type.body
                }
            }
        }
        actions: [
            DialogOutlinedButton {
                objectName: "deleteUserCancel"
                text: section.texts.cancel
                onClicked: deleteDialog.close()
            },
            PlatformAlertButton {
                objectName: "deleteUserConfirm"
                text: section.texts.delete
                onClicked: {
                    deleteDialog.close()
                    section.users.confirmDelete(deleteDialog.target)
                }
            }
        ]
    }

    // Over every sheet: the settings screen is in one.
    Snackbar {
        id: snackbar
        objectName: "usersSnackbar"
        parent: T.Overlay.overlay
    }
}
