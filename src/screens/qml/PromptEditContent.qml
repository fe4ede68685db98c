import QtQuick
import QtQuick.Templates as T
import Zolvi.Ui
import Zolvi.Screens

// The edit sheet of a prompt preset: the title, the name on one line, the system prompt on
// four to eight, and Cancel and Save. Save keeps the sheet open while either text is blank.
Item {
    id: editor

    property PromptSettingsState prompts
    property bool rightToLeft: false
    property var sheet: null
    readonly property var texts: prompts ? prompts.texts : ({})

    LayoutMirroring.enabled: rightToLeft
    LayoutMirroring.childrenInherit: true
    implicitHeight: 560

    component Label: Text {
        width: parent.width
        topPadding: 12
        bottomPadding: 6
        horizontalAlignment: Text.AlignLeft
        elide: Text.ElideRight
        color: Theme.colors.appBarForeground
        font.family: Theme.fontFamily
        font.pixelSize: Theme.type.body
        font.bold: true
    }

    Flickable {
        anchors.fill: parent
        anchors.bottomMargin: buttons.height
        contentHeight: fields.implicitHeight
        clip: true
        boundsBehavior: Flickable.StopAtBounds

        Column {
            id: fields
            x: 20
            width: editor.width - 40

            Item {
                width: parent.width
                height: 24
                Rectangle {
                    anchors.horizontalCenter: parent.horizontalCenter
                    y: 8
                    width: 40
                    height: 5
                    radius: height / 2
                    color: Theme.colors.dragHandleColor
                }
            }
            Text {
                objectName: "promptEditTitle"
                width: parent.width
                bottomPadding: 4
                horizontalAlignment: Text.AlignLeft
                elide: Text.ElideRight
                text: editor.prompts ? editor.prompts.editorTitle : ""
                color: Theme.colors.appBarForeground
                font.family: Theme.fontFamily
                font.pixelSize: Theme.type.title
                font.weight: Font.DemiBold
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }

            Label { text: editor.texts.promptName }
            PlatformLineField {
                id: nameField
                objectName: "promptNameField"
                width: parent.width
                placeholderText: editor.texts.promptNameHint
                accessibleName: editor.texts.promptName
                horizontalAlignment: Text.AlignLeft
                text: editor.prompts ? editor.prompts.editorName : ""
                focus: true
                Component.onCompleted: forceActiveFocus()
            }

            Label { text: editor.texts.systemPrompt }
            // Four to eight lines high; a longer prompt scrolls inside.
            Rectangle {
                width: parent.width
                height: Math.max(promptMetrics.height * 4, Math.min(promptField.contentHeight, promptMetrics.height * 8))
                        + promptField.topPadding + promptField.bottomPadding
                radius: Theme.radii.card
                color: Theme.colors.inputFillColor
                border.width: promptField.activeFocus ? 1.5 : 0
                border.color: Theme.alpha(Theme.primary, 0.7)

                Flickable {
                    id: promptFlick
                    anchors.fill: parent
                    contentWidth: width
                    contentHeight: promptField.implicitHeight
                    clip: true
                    boundsBehavior: Flickable.StopAtBounds

                    T.TextArea.flickable: PlatformTextField {
                        id: promptField
                        objectName: "promptTextField"
                        width: promptFlick.width
                        decorated: true
                        // The frame is drawn around the scrolling area instead.
                        background: null
                        placeholderText: editor.texts.systemPromptHint
                        accessibleName: editor.texts.systemPrompt
                        horizontalAlignment: Text.AlignLeft
                        text: editor.prompts ? editor.prompts.editorPrompt : ""
                        onSubmitted: saveButton.clicked()
                    }
                }
                FontMetrics {
                    id: promptMetrics
                    font: promptField.font
                }
            }
        }
    }

    Row {
        id: buttons
        anchors.bottom: parent.bottom
        x: 20
        topPadding: 12
        bottomPadding: 20
        spacing: 12
        readonly property real buttonWidth: (editor.width - 40 - spacing) / 2

        DialogOutlinedButton {
            objectName: "promptCancelButton"
            width: parent.buttonWidth
            text: editor.texts.cancel
            onClicked: editor.prompts.cancelEditor()
        }
        PlatformPrimaryButton {
            id: saveButton
            objectName: "promptSaveButton"
            width: parent.buttonWidth
            text: editor.texts.save
            onClicked: editor.prompts.saveEditor(nameField.text, promptField.text)
        }
    }
}
