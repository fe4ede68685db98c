import QtQuick
import Zolvi.Ui
import Zolvi.Screens

// The interaction section: how messages and notes enter editing.
Column {
    id: section
    objectName: "settings-interaction"

    property SettingsScreenState shell
    property string language

    spacing: 16

    component ModeChoice: Column {
        id: choice
        property string caption
        property string value
        signal chosen(string value)
        width: parent ? parent.width : 300
        spacing: 6

        Text {
            width: parent.width
            leftPadding: 10
            rightPadding: 10
            horizontalAlignment: Text.AlignLeft
            text: choice.caption
            elide: Text.ElideRight
            color: Theme.alpha(Theme.colors.secondaryText, 0.94)
            font.family: Theme.fontFamily
            font.pixelSize: Theme.type.caption
            font.weight: Font.Medium
            Accessible.role: Accessible.Heading
            Accessible.name: text
        }
        PlatformSegmentedSelect {
            width: parent.width
            options: section.shell.editModeOptions
            value: choice.value
            onChanged: (value) => choice.chosen(value)
        }
    }

    ModeChoice {
        objectName: "conversationsEditMode"
        caption: section.shell.texts.editConversationsUsing
        value: section.shell.editModeConversations
        onChosen: (value) => section.shell.editModeConversations = value
    }
    ModeChoice {
        objectName: "notesEditMode"
        caption: section.shell.texts.editNotesUsing
        value: section.shell.editModeNotes
        onChosen: (value) => section.shell.editModeNotes = value
    }
}
