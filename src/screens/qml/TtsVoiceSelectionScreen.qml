import QtQuick
import Zolvi.Ui
import Zolvi.Screens

// The voice list of one text-to-speech engine: the model filter, then one card per voice of the
// interface language with its preview button and, for on-device voices, its download or delete
// control. A tap chooses a voice that can be used.
VoicePickerFrame {
    id: page
    objectName: "ttsVoiceSelectionPage"

    property SettingsScreenState shell: null
    property RootAppState app: null
    property string language
    property bool embedded: false
    property string provider: shell ? shell.selectedProviderId : ""
    property string currentVoice
    // A test may give a state of its own.
    property TtsVoiceSelectionState voices: ownState
    property string pendingDelete

    picker: voices
    rightToLeft: shell ? shell.rightToLeft : (app ? app.rightToLeft : false)
    title: voices.title

    TtsVoiceSelectionState {
        id: ownState
        provider: page.provider
        currentVoice: page.currentVoice
        embedded: page.embedded
        shell: page.shell
        app: page.app
    }

    PlatformMenu {
        id: menu
        objectName: "voiceModelMenu"
        formReader: (then) => MenuForm.read(then)
    }

    PlatformSpinner {
        objectName: "loadingIndicator"
        anchors.centerIn: parent
        visible: page.voices.loading
    }

    Column {
        objectName: "noVoices"
        anchors.centerIn: parent
        visible: page.voices.empty
        spacing: 10
        KitIcon {
            anchors.horizontalCenter: parent.horizontalCenter
            glyph: "microphone-off"
            size: 40
            color: Theme.colors.secondaryText
        }
        Text {
            text: page.voices.texts.noVoicesAvailable
            color: Theme.colors.secondaryText
            font.family: Theme.fontFamily
            font.pixelSize: Theme.type.body
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
    }

    Column {
        anchors.fill: parent
        spacing: 10
        visible: !page.voices.loading && !page.voices.empty

        Row {
            id: filterRow
            visible: page.voices.modelOptions.length > 0
            spacing: 8
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: page.voices.texts.modelFilterLabel
                color: Theme.colors.secondaryText
                font.family: Theme.fontFamily
                font.pixelSize: Theme.type.label
            }
            ModelSheetDropDown {
                objectName: "modelFilter"
                options: page.voices.modelOptions
                value: page.voices.modelFilter
                menu: menu
                Accessible.name: page.voices.texts.modelFilterLabel + ": " + currentLabel
                onChosen: (value) => page.voices.chooseModelFilter(value)
            }
        }

        ListView {
            objectName: "voiceList"
            width: parent.width
            height: parent.height - (filterRow.visible ? filterRow.height + parent.spacing : 0)
            clip: true
            spacing: 8
            boundsBehavior: Flickable.StopAtBounds
            model: page.voices.voices

            delegate: PlatformSelectableCard {
                id: card
                required property string rowId
                required property string name
                required property string subtitle
                required property bool selected
                required property bool tappable
                required property string downloadAction
                required property real progress
                required property bool previewing
                objectName: "voiceCard_" + rowId
                width: ListView.view.width
                isSelected: selected
                accessibleName: subtitle === "" ? name : name + ", " + subtitle
                onClicked: if (tappable) page.voices.tapVoice(rowId)

                trailing: Row {
                    spacing: 6
                    VoiceDownloadControl {
                        action: card.downloadAction
                        progress: card.progress
                        name: card.name
                        downloadTooltip: page.voices.texts.downloadModelTooltip
                        deleteTooltip: page.voices.texts.deleteVoice
                        onDownload: page.voices.downloadVoice(card.rowId)
                        onRemove: {
                            page.pendingDelete = card.rowId
                            confirmDelete.title = page.voices.texts.deleteVoice
                            confirmDelete.text = page.voices.texts.deleteVoiceConfirm
                            confirmDelete.open()
                        }
                    }
                    PlatformIconButton {
                        objectName: "previewButton"
                        anchors.verticalCenter: parent.verticalCenter
                        iconName: card.previewing ? "stop" : "play"
                        iconSize: 18
                        iconColor: Theme.primary
                        tooltip: page.voices.texts.voice + ": " + card.name
                        Accessible.name: (card.previewing ? "■ " : "▶ ") + card.name
                        onClicked: card.previewing ? page.voices.stopPreview() : page.voices.playSample(card.rowId)
                    }
                }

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
                    objectName: "voiceSubtitle"
                    visible: card.subtitle !== ""
                    width: parent.width
                    text: card.subtitle
                    wrapMode: Text.Wrap
                    horizontalAlignment: Text.AlignLeft
                    color: Theme.colors.secondaryText
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.type.caption
                }
            }
        }
    }

    PlatformAlertDialog {
        id: confirmDelete
        objectName: "deleteConfirmation"
        onClosed: page.pendingDelete = ""
        actions: [
            PlatformElevatedButton {
                objectName: "cancelDelete"
                text: page.voices.texts.cancel
                onClicked: confirmDelete.close()
            },
            PlatformAlertButton {
                objectName: "confirmDelete"
                text: page.voices.texts.delete
                onClicked: {
                    const id = page.pendingDelete
                    confirmDelete.close()
                    if (id !== "")
                        page.voices.removeVoice(id)
                }
            }
        ]
    }
}
