import QtQuick
import Zolvi.Ui
import Zolvi.Screens

// The prompt presets page of one mode (the settings screen's chatPrompts or voicePrompts): one
// selectable card per preset, the built-ins first, the user's own with edit and delete
// buttons, and the button that adds one. The edit sheet opens over it.
PlatformSettingsPageScaffold {
    id: page
    objectName: "promptSettingsPage"

    // The settings screen gives `shell`; a test may give `prompts` of its own instead.
    property SettingsScreenState shell: null
    property string language
    property PromptSettingsState prompts: ownPrompts
    property bool rightToLeft: shell ? shell.rightToLeft : false
    readonly property var texts: prompts.texts

    title: prompts.title
    asSheet: true
    LayoutMirroring.enabled: rightToLeft
    LayoutMirroring.childrenInherit: true

    leading: PlatformIconButton {
        objectName: "backButton"
        iconName: page.rightToLeft ? "chevron-right" : "chevron-left"
        tooltip: page.texts.backTooltip
        onClicked: page.prompts.goBack()
    }
    actions: [
        PlatformIconButton {
            objectName: "closeButton"
            iconName: "close-circle"
            tooltip: page.texts.closeTooltip
            onClicked: page.prompts.goBack()
        }
    ]

    PromptSettingsState {
        id: ownPrompts
        isVoice: page.shell !== null && page.shell.currentSection === "voicePrompts"
        shell: page.shell
    }

    PlatformSpinner {
        objectName: "loadingIndicator"
        anchors.centerIn: parent
        visible: !page.prompts.loaded
    }

    ListView {
        id: list
        objectName: "promptList"
        anchors.fill: parent
        visible: page.prompts.loaded
        clip: true
        spacing: 10
        boundsBehavior: Flickable.StopAtBounds
        model: page.prompts.presets

        header: SettingsNoticeText {
            objectName: "storedNotice"
            width: ListView.view.width
            height: text !== "" ? implicitHeight : 0
            bottomPadding: 12
            isError: false
            text: page.prompts.notice
        }

        delegate: PlatformSelectableCard {
            id: card
            required property int index
            required property string presetId
            required property string name
            required property string prompt
            required property bool isCustom
            required property bool selected

            objectName: "promptCard_" + presetId
            width: ListView.view.width
            isSelected: selected
            accessibleName: name
            onClicked: page.prompts.selectPrompt(presetId)
            trailing: isCustom ? customButtons.createObject(card, { card: card }) : null

            Text {
                objectName: "promptName"
                width: parent.width
                horizontalAlignment: Text.AlignLeft
                elide: Text.ElideRight
                text: card.name
                color: Theme.colors.appBarForeground
                font.family: Theme.fontFamily
                font.pixelSize: Theme.type.bodyLarge
                font.bold: true
            }
            Text {
                objectName: "promptText"
                width: parent.width
                topPadding: 4
                horizontalAlignment: Text.AlignLeft
                wrapMode: Text.Wrap
                maximumLineCount: 3
                elide: Text.ElideRight
                text: card.prompt
                color: Theme.colors.secondaryText
                font.family: Theme.fontFamily
                font.pixelSize: Theme.type.label
            }
        }

        footer: Item {
            width: ListView.view.width
            height: addButton.height + 16

            PlatformElevatedButton {
                id: addButton
                objectName: "addPromptButton"
                y: 16
                width: parent.width
                iconName: "plus"
                text: page.texts.addCustomPrompt
                onClicked: page.prompts.addCustomPrompt()
            }
        }
    }

    Component {
        id: customButtons
        Row {
            property Item card
            PlatformIconButton {
                objectName: "editPromptButton"
                iconName: "edit"
                iconSize: 20
                iconColor: Theme.primary
                tooltip: page.texts.editLabel
                onClicked: page.prompts.editCustomPrompt(card.index)
            }
            PlatformIconButton {
                objectName: "deletePromptButton"
                iconName: "delete"
                iconSize: 20
                iconColor: Theme.error
                tooltip: page.texts.delete
                onClicked: page.prompts.deleteCustomPrompt(card.index)
            }
        }
    }

    PlatformSettingsSheet {
        id: editSheet
        objectName: "promptEditSheet"
        readonly property bool wanted: page.prompts.editorOpen
        heightFactor: 0.85
        contentComponent: Component {
            PromptEditContent {
                prompts: page.prompts
                rightToLeft: page.rightToLeft
            }
        }
        onWantedChanged: wanted ? open() : close()
        onFinished: page.prompts.cancelEditor()
    }
}
