import QtQuick
import Zolvi.Ui
import Zolvi.Screens

// The speech-to-text model page of one provider: one selectable card per catalogue model with
// its description and quality and speed badges.
VoicePickerFrame {
    id: page
    objectName: "sttModelSelectionPage"

    property SettingsScreenState shell: null
    property RootAppState app: null
    property string language
    property bool embedded: false
    property string provider: shell ? shell.selectedProviderId : ""
    // A test may give a state of its own.
    property SttModelSelectionState models: ownState

    picker: models
    rightToLeft: shell ? shell.rightToLeft : (app ? app.rightToLeft : false)
    title: models.title

    SttModelSelectionState {
        id: ownState
        provider: page.provider
        embedded: page.embedded
        shell: page.shell
        app: page.app
    }

    PlatformSpinner {
        objectName: "loadingIndicator"
        anchors.centerIn: parent
        visible: page.models.loading
    }

    Text {
        objectName: "sttModelsMessage"
        anchors.centerIn: parent
        width: parent.width - 32
        visible: !page.models.loading && (page.models.errorMessage !== "" || list.count === 0)
        text: page.models.errorMessage !== "" ? page.models.errorMessage : page.models.texts.noModelsAvailable
        wrapMode: Text.Wrap
        horizontalAlignment: Text.AlignHCenter
        color: page.models.errorMessage !== "" ? Theme.error : Theme.colors.secondaryText
        font.family: Theme.fontFamily
        font.pixelSize: Theme.type.body
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    ListView {
        id: list
        objectName: "sttModelList"
        anchors.fill: parent
        visible: !page.models.loading && page.models.errorMessage === ""
        clip: true
        spacing: 8
        boundsBehavior: Flickable.StopAtBounds
        model: page.models.models

        delegate: PlatformSelectableCard {
            id: card
            required property string rowId
            required property string name
            required property string description
            required property bool selected
            required property var badges
            objectName: "sttModelCard_" + rowId
            width: ListView.view.width
            isSelected: selected
            accessibleName: name
            onClicked: page.models.selectModel(rowId)

            Text {
                width: parent.width
                text: card.name
                elide: Text.ElideRight
                horizontalAlignment: Text.AlignLeft
                color: Theme.colors.appBarForeground
                font.family: Theme.fontFamily
                font.pixelSize: Theme.type.bodyLarge
                font.weight: card.selected ? Font.Bold : Font.Normal
            }
            Text {
                visible: card.description !== ""
                width: parent.width
                text: card.description
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignLeft
                color: Theme.colors.secondaryText
                font.family: Theme.fontFamily
                font.pixelSize: Theme.type.caption
            }
            Item { width: 1; height: 4; visible: card.badges.length > 0 }
            Flow {
                width: parent.width
                spacing: 6
                visible: card.badges.length > 0
                Repeater {
                    model: card.badges
                    Rectangle {
                        required property var modelData
                        objectName: "sttModelBadge"
                        width: badgeText.implicitWidth + 16
                        height: badgeText.implicitHeight + 6
                        radius: height / 2
                        color: Theme.alpha(modelData.color, 0.12)
                        border.width: 1
                        border.color: Theme.alpha(modelData.color, 0.5)
                        Text {
                            id: badgeText
                            anchors.centerIn: parent
                            text: parent.modelData.text
                            color: parent.modelData.color
                            font.family: Theme.fontFamily
                            font.pixelSize: Theme.type.caption
                            font.weight: Font.Medium
                        }
                    }
                }
            }
        }
    }
}
