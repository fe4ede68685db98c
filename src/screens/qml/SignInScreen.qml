import QtQuick
import QtQuick.Templates as T
import Zolvi.Ui
import Zolvi.Screens

// The sign-in page: the four browser sign-ins, "OR", the e-mail form with its Sign In (and,
// but in connect mode, Sign Up) buttons, and the error dialog of a failed attempt. A sign-up
// that still needs the address confirmed shows the verification page above it.
Item {
    id: page
    objectName: "signInPage"

    // The settings screen gives `shell`; a test may give `signIn` of its own instead.
    property SettingsScreenState shell: null
    property string language
    property SignInScreenState signIn: ownState
    readonly property bool rightToLeft: signIn.rightToLeft
    readonly property var texts: signIn.texts
    readonly property bool busy: signIn.isLoading

    implicitWidth: 560
    implicitHeight: 760
    LayoutMirroring.enabled: rightToLeft
    LayoutMirroring.childrenInherit: true

    SignInScreenState {
        id: ownState
        shell: page.shell
    }

    Connections {
        target: page.signIn
        function onCloseRequested() {
            if (page.shell)
                page.shell.back()
        }
        // Opened and closed by the state, not bound: close() would break a binding on `visible`.
        function onErrorChanged() { page.signIn.errorShown ? errorDialog.open() : errorDialog.close() }
    }

    component ProviderButton: PlatformElevatedButton {
        id: providerButton
        property string provider
        width: parent.width
        enabled: !page.busy
        Accessible.name: text
        onClicked: page.signIn.signInWith(provider)
        ProviderIcon {
            anchors.left: parent.left
            anchors.leftMargin: 16
            anchors.verticalCenter: parent.verticalCenter
            providerId: providerButton.provider
            displayName: providerButton.provider
            size: 20
        }
    }

    component FieldError: Text {
        width: parent.width
        visible: text !== ""
        wrapMode: Text.Wrap
        horizontalAlignment: Text.AlignLeft
        color: Theme.error
        font.family: Theme.fontFamily
        font.pixelSize: 12
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    PlatformSettingsPageScaffold {
        id: scaffold
        anchors.fill: parent
        title: page.signIn.title
        asSheet: true
        visible: !verificationLoader.active

        leading: PlatformIconButton {
            objectName: "backButton"
            iconName: page.rightToLeft ? "chevron-right" : "chevron-left"
            tooltip: page.texts.backTooltip
            onClicked: page.signIn.goBack()
        }

        Flickable {
            id: scroller
            anchors.fill: parent
            contentHeight: form.implicitHeight + 32
            clip: true
            boundsBehavior: Flickable.StopAtBounds

            Column {
                id: form
                width: Math.min(scroller.width, 500)
                anchors.horizontalCenter: parent.horizontalCenter
                spacing: 12

                KitIcon {
                    objectName: "modeIcon"
                    anchors.horizontalCenter: parent.horizontalCenter
                    glyph: page.signIn.icon
                    size: 56
                    color: Theme.primary
                }
                Text {
                    objectName: "heading"
                    width: parent.width
                    text: page.signIn.heading
                    wrapMode: Text.Wrap
                    horizontalAlignment: Text.AlignHCenter
                    color: Theme.colors.appBarForeground
                    font.family: Theme.fontFamily
                    font.pixelSize: 26
                    font.weight: Font.DemiBold
                    Accessible.role: Accessible.Heading
                    Accessible.name: text
                }
                Item { width: 1; height: 8 }

                ProviderButton { objectName: "appleButton"; provider: "apple"; text: page.texts.signInWithApple }
                ProviderButton { objectName: "googleButton"; provider: "google"; text: page.texts.signInWithGoogle }
                ProviderButton { objectName: "microsoftButton"; provider: "microsoft"; text: page.texts.signInWithMicrosoft }
                ProviderButton { objectName: "githubButton"; provider: "github"; text: page.texts.signInWithGithub }

                Item {
                    width: parent.width
                    height: orText.implicitHeight + 8
                    Rectangle { anchors.left: parent.left; anchors.right: orText.left; anchors.rightMargin: 12
                                anchors.verticalCenter: parent.verticalCenter; height: 1; color: Theme.colors.dividerColor }
                    Text {
                        id: orText
                        objectName: "orDivider"
                        anchors.centerIn: parent
                        text: page.texts.signInOrDivider
                        color: Theme.colors.secondaryText
                        font.family: Theme.fontFamily
                        font.pixelSize: 13
                    }
                    Rectangle { anchors.right: parent.right; anchors.left: orText.right; anchors.leftMargin: 12
                                anchors.verticalCenter: parent.verticalCenter; height: 1; color: Theme.colors.dividerColor }
                }

                PlatformLineField {
                    id: emailField
                    objectName: "emailField"
                    width: parent.width
                    leftPadding: 40
                    enabled: !page.busy
                    placeholderText: page.texts.signInEmailLabel
                    accessibleName: page.texts.signInEmailLabel
                    inputMethodHints: Qt.ImhEmailCharactersOnly | Qt.ImhNoAutoUppercase
                    text: page.signIn.email
                    onTextEdited: page.signIn.email = text
                    onAccepted: passwordField.forceActiveFocus(Qt.TabFocusReason)
                    KitIcon { x: 12; anchors.verticalCenter: parent.verticalCenter; glyph: "mail"; size: 18
                              color: Theme.colors.secondaryText }
                }
                FieldError { objectName: "emailError"; text: page.signIn.emailError }

                PlatformLineField {
                    id: passwordField
                    objectName: "passwordField"
                    width: parent.width
                    leftPadding: 40
                    masked: true
                    enabled: !page.busy
                    placeholderText: page.texts.signInPasswordLabel
                    accessibleName: page.texts.signInPasswordLabel
                    onTextEdited: page.signIn.password = text
                    onAccepted: page.signIn.signIn()
                    KitIcon { x: 12; anchors.verticalCenter: parent.verticalCenter; glyph: "lock"; size: 18
                              color: Theme.colors.secondaryText }
                }
                FieldError { objectName: "passwordError"; text: page.signIn.passwordError }

                Item { width: 1; height: 4 }
                PlatformPrimaryButton {
                    objectName: "signInButton"
                    width: parent.width
                    enabled: !page.busy
                    text: page.busy && !page.signIn.isSignUp ? "" : page.texts.signInButton
                    Accessible.name: page.texts.signInButton
                    onClicked: page.signIn.signIn()
                    PlatformSpinner { anchors.centerIn: parent; size: 18; color: "white"
                                      visible: page.busy && !page.signIn.isSignUp }
                }
                PlatformElevatedButton {
                    objectName: "signUpButton"
                    width: parent.width
                    visible: page.signIn.signUpAllowed
                    enabled: !page.busy
                    text: page.busy && page.signIn.isSignUp ? "" : page.texts.signUpButton
                    Accessible.name: page.texts.signUpButton
                    onClicked: page.signIn.signUp()
                    PlatformSpinner { anchors.centerIn: parent; size: 18; visible: page.busy && page.signIn.isSignUp }
                }

            }
        }
    }

    PlatformAlertDialog {
        id: errorDialog
        objectName: "signInErrorDialog"
        title: (page.signIn ? page.signIn.errorTitle : "")
        rightToLeft: page.rightToLeft
        onClosed: if (page.signIn && page.signIn.errorShown) page.signIn.dismissError()
        content: Column {
            width: 340
            spacing: 12
            Text {
                objectName: "errorMessage"
                width: parent.width
                text: (page.signIn ? page.signIn.errorMessage : "")
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignLeft
                color: Theme.colors.appBarForeground
                font.family: Theme.fontFamily
                font.pixelSize: Theme.type.body
            }
            Rectangle {
                objectName: "errorHelp"
                visible: (page.signIn ? page.signIn.errorHelp : "") !== ""
                width: parent.width
                height: helpRow.implicitHeight + 20
                radius: 8
                color: Theme.alpha(Theme.primary, 0.08)
                Row {
                    id: helpRow
                    x: 10
                    y: 10
                    width: parent.width - 20
                    spacing: 8
                    KitIcon { glyph: "info"; size: 18; color: Theme.primary }
                    Text {
                        width: parent.width - 26
                        text: (page.signIn ? page.signIn.errorHelp : "")
                        wrapMode: Text.Wrap
                        horizontalAlignment: Text.AlignLeft
                        color: Theme.colors.secondaryText
                        font.family: Theme.fontFamily
                        font.pixelSize: 13
                    }
                }
            }
        }
        actions: [
            PlatformPrimaryButton {
                objectName: "errorOkButton"
                text: page.texts.ok
                onClicked: page.signIn.dismissError()
            }
        ]
    }

    Loader {
        id: verificationLoader
        objectName: "verificationLoader"
        anchors.fill: parent
        active: page.signIn.verification !== null
        sourceComponent: EmailVerificationScreen {
            verification: page.signIn.verification
            rightToLeft: page.rightToLeft
        }
    }
}
