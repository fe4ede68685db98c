import QtQuick
import QtQuick.Templates as T
import Zolvi.Ui
import Zolvi.Screens

// The edit sheet of a prompt preset: the title, the name on one line, the system prompt on
// four to eight, and Cancel and Save. Save keeps the sheet open while either text is blank.
Item {
    id: content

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
        font.pixelSize: 14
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
            width: content.width - 40

            Item {
                width: parent.width
                height: 24
                Rectangle {
                    anchors.horizontalCenter: parent.horizontalCenter
                    y: 8
                    width: 40
                    height: 5
                    radius: 2.5
                    color: Theme.colors.dragHandleColor
                }
            }
            Text {
                objectName: "promptEditTitle"
                width: parent.width
                bottomPadding: 4
                horizontalAlignment: Text.AlignLeft
                elide: Text.ElideRight
                text: content.prompts ? content.prompts.editorTitle : ""
                color: Theme.colors.appBarForeground
                font.family: Theme.fontFamily
                font.pixelSize: 18
                font.weight: Font.DemiBold
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }

            Label { text: content.texts.promptName }
            PlatformLineField {
                id: nameField
                objectName: "promptNameField"
                width: parent.width
                placeholderText: content.texts.promptNameHint
                accessibleName: content.texts.promptName
                horizontalAlignment: Text.AlignLeft
                text: content.prompts ? content.prompts.editorName : ""
                focus: true
                Component.onCompleted: forceActiveFocus()
            }

            Label { text: content.texts.systemPrompt }
            // Four to eight lines high; a longer prompt scrolls inside.
            Flickable {
                id: promptFlick
                readonly property real padding: promptField.topPadding + promptField.bottomPadding
                width: parent.width
                height: Math.max(promptMetrics.height * 4, Math.min(promptField.contentHeight, promptMetrics.height * 8))
                        + padding
                contentWidth: width
                contentHeight: promptField.implicitHeight
                clip: true
                boundsBehavior: Flickable.StopAtBounds

                T.TextArea.flickable: PlatformTextField {
                    id: promptField
                    objectName: "promptTextField"
                    width: promptFlick.width
                    decorated: true
                    placeholderText: content.texts.systemPromptHint
                    accessibleName: content.texts.systemPrompt
                    horizontalAlignment: Text.AlignLeft
                    text: content.prompts ? content.prompts.editorPrompt : ""
                    onSubmitted: saveButton.clicked()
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
        readonly property real buttonWidth: (content.width - 40 - spacing) / 2

        DialogOutlinedButton {
            objectName: "promptCancelButton"
            width: parent.buttonWidth
            text: content.texts.cancel
            onClicked: content.prompts.cancelEditor()
        }
        PlatformPrimaryButton {
            id: saveButton
            objectName: "promptSaveButton"
            width: parent.buttonWidth
            text: content.texts.save
            onClicked: content.prompts.saveEditor(nameField.text, promptField.text)
        }
    }
}
