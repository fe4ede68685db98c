import QtQuick
import QtQuick.Templates as T
import Zolvi.Ui
import Zolvi.Screens

// The settings page of one provider: its description and key page link, the API key in a
// masked field with a paste button, the test result, and the test and save buttons.
PlatformSettingsPageScaffold {
    id: page
    objectName: "providerConfigPage"

    // The settings screen gives `shell`; a test may give a `config` of its own instead.
    property SettingsScreenState shell: null
    property string language
    property ProviderConfigState config: ownConfig
    property bool rightToLeft: shell ? shell.rightToLeft : false
    readonly property var texts: config.texts

    title: config.displayName
    asSheet: true
    LayoutMirroring.enabled: rightToLeft
    LayoutMirroring.childrenInherit: true

    leading: PlatformIconButton {
        objectName: "backButton"
        iconName: page.rightToLeft ? "chevron-right" : "chevron-left"
        tooltip: page.texts.backTooltip
        onClicked: page.config.goBack()
    }
    actions: [
        PlatformIconButton {
            objectName: "closeButton"
            iconName: "close-circle"
            tooltip: page.texts.closeTooltip
            onClicked: page.config.goBack()
        }
    ]

    ProviderConfigState {
        id: ownConfig
        shell: page.shell
    }

    Connections {
        target: page.config
        function onMessageShown(message, isError) { snackbar.show(message, isError) }
        function onKeyReplaced() { keyField.text = page.config.key() }
    }

    PlatformSpinner {
        objectName: "loadingIndicator"
        anchors.centerIn: parent
        visible: page.config.loading
    }

    SettingsNoticeText {
        objectName: "loadError"
        anchors.top: parent.top
        width: parent.width
        padding: 12
        text: page.config.loading ? "" : page.config.loadError
    }

    Flickable {
        anchors.fill: parent
        visible: !page.config.loading && page.config.loadError === ""
        contentHeight: card.height
        clip: true
        boundsBehavior: Flickable.StopAtBounds

        PlatformCard {
            id: card
            objectName: "providerCard"
            width: parent.width
            spacing: 10

            SettingsNoticeText {
                objectName: "storedNotice"
                width: parent.width
                padding: 4
                isError: false
                text: page.config.notice
            }

            Text {
                objectName: "providerDescription"
                visible: page.config.description !== ""
                width: parent.width
                padding: 4
                text: page.config.description
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignLeft
                color: Theme.colors.appBarForeground
                font.family: Theme.fontFamily
                font.pixelSize: Theme.type.body
            }

            Text {
                objectName: "signupLink"
                visible: page.config.signupUrl !== ""
                width: parent.width
                padding: 4
                textFormat: Text.PlainText
                text: page.texts.getTokenPrefix + " " + page.texts.here
                font.underline: true
                horizontalAlignment: Text.AlignLeft
                color: Theme.primary
                font.family: Theme.fontFamily
                font.pixelSize: Theme.type.body
                Accessible.role: Accessible.Link
                Accessible.name: text
                MouseArea {
                    anchors.fill: parent
                    cursorShape: Qt.PointingHandCursor
                    onClicked: page.config.openSignupLink()
                }
            }

            Text {
                width: parent.width
                padding: 4
                text: page.texts.apiKey
                horizontalAlignment: Text.AlignLeft
                color: Theme.colors.appBarForeground
                font.family: Theme.fontFamily
                font.pixelSize: Theme.type.body
                font.weight: Font.Medium
            }

            PlatformLineField {
                id: keyField
                objectName: "apiKeyField"
                width: parent.width
                masked: true
                accessibleName: page.texts.apiKey
                onTextEdited: page.config.setKey(text)
                Component.onCompleted: text = page.config.key()
            }

            Item {
                width: parent.width
                height: pasteButton.implicitHeight
                PlatformElevatedButton {
                    id: pasteButton
                    objectName: "pasteButton"
                    anchors.right: parent.right
                    iconName: "paste"
                    text: page.texts.paste
                    style: ({ horizontalPadding: 16, verticalPadding: 8 })
                    onClicked: page.config.paste()
                }
            }

            Text {
                objectName: "testResult"
                visible: page.config.testResult !== ""
                width: parent.width
                padding: 4
                text: page.config.testResult
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignLeft
                color: Theme.colors.secondaryText
                font.family: Theme.fontFamily
                font.pixelSize: Theme.type.caption
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }

            Row {
                id: buttons
                width: parent.width
                spacing: 8
                readonly property int count: page.config.testSupported ? 2 : 1
                PlatformElevatedButton {
                    objectName: "testButton"
                    visible: page.config.testSupported
                    width: (buttons.width - buttons.spacing * (buttons.count - 1)) / buttons.count
                    enabled: !page.config.testing
                    text: page.texts.test
                    onClicked: page.config.testConnection()
                }
                PlatformPrimaryButton {
                    objectName: "saveButton"
                    width: (buttons.width - buttons.spacing * (buttons.count - 1)) / buttons.count
                    enabled: !page.config.saving
                    text: page.texts.save
                    onClicked: page.config.save()
                }
            }
        }
    }

    Snackbar {
        id: snackbar
        objectName: "snackbar"
        parent: page
    }
}
