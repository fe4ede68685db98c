import QtQuick
import Zolvi.Ui
import Zolvi.Screens

// The verification page after a sign-up: where the link went, the check in progress, the
// status of a resend, and the buttons to resend, check now or use another address.
PlatformSettingsPageScaffold {
    id: page
    objectName: "emailVerificationPage"

    property EmailVerificationState verification: null
    property bool rightToLeft: false
    readonly property var texts: verification ? verification.texts : ({})

    title: texts.verifyEmailTitle || ""
    asSheet: true
    maxWidth: 1000
    LayoutMirroring.enabled: rightToLeft
    LayoutMirroring.childrenInherit: true

    leading: PlatformIconButton {
        objectName: "verifyBackButton"
        iconName: page.rightToLeft ? "chevron-right" : "chevron-left"
        tooltip: page.texts.backTooltip || ""
        onClicked: page.verification.close()
    }

    component CentredText: Text {
        width: parent.width
        wrapMode: Text.Wrap
        horizontalAlignment: Text.AlignHCenter
        color: Theme.colors.appBarForeground
        font.family: Theme.fontFamily
        font.pixelSize: Theme.type.body
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    Column {
        width: parent.width
        anchors.verticalCenter: parent.verticalCenter
        spacing: 12

        KitIcon {
            anchors.horizontalCenter: parent.horizontalCenter
            glyph: "mail-unread"
            size: 64
            color: Theme.primary
        }
        CentredText {
            objectName: "verifyHeading"
            text: page.texts.verifyEmailHeading || ""
            font.pixelSize: 24
            font.weight: Font.DemiBold
            Accessible.role: Accessible.Heading
        }
        CentredText { text: page.texts.verifyEmailSentLine || "" }
        CentredText {
            objectName: "verifyAddress"
            text: page.verification ? page.verification.email : ""
            font.weight: Font.Bold
        }
        CentredText {
            text: page.texts.verifyEmailInstructions || ""
            color: Theme.colors.secondaryText
        }
        Row {
            objectName: "checkingRow"
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: 8
            visible: page.verification !== null && page.verification.isChecking
            PlatformSpinner { size: 16; anchors.verticalCenter: parent.verticalCenter }
            Text {
                text: page.texts.verifyEmailChecking || ""
                color: Theme.colors.secondaryText
                font.family: Theme.fontFamily
                font.pixelSize: 13
            }
        }
        CentredText {
            objectName: "verifyStatus"
            visible: text !== ""
            text: page.verification ? page.verification.statusMessage : ""
            color: page.verification && page.verification.statusIsError ? Theme.error : Theme.primary
        }
        Row {
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: 12
            PlatformElevatedButton {
                objectName: "resendButton"
                enabled: page.verification !== null && !page.verification.isResending
                text: page.verification && page.verification.isResending ? "" : (page.texts.verifyEmailResendButton || "")
                Accessible.name: page.texts.verifyEmailResendButton || ""
                onClicked: page.verification.resendEmail()
                PlatformSpinner { anchors.centerIn: parent; size: 16
                                  visible: page.verification !== null && page.verification.isResending }
            }
            PlatformPrimaryButton {
                objectName: "checkNowButton"
                enabled: page.verification !== null && !page.verification.isChecking
                text: page.texts.verifyEmailCheckNowButton || ""
                onClicked: page.verification.checkNow()
            }
        }
        PlatformElevatedButton {
            objectName: "useDifferentButton"
            anchors.horizontalCenter: parent.horizontalCenter
            style: ({ background: "transparent", border: "transparent", foreground: Theme.primary })
            text: page.texts.verifyEmailUseDifferentButton || ""
            onClicked: page.verification.close()
        }
    }
}
