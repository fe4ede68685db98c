import QtQuick
import QtQuick.Shapes
import Zolvi.Ui
import Zolvi.Screens

// The Whisper models page: one card per on-device model with its size and description (or its
// status), chosen by a tap when installed, with a download, progress or delete control.
VoicePickerFrame {
    id: page
    objectName: "whisperModelsPage"

    property SettingsScreenState shell: null
    property RootAppState app: null
    property string language
    property bool embedded: false
    // A test may give a state of its own.
    property WhisperModelsState whisper: ownState
    property string pendingDelete

    picker: whisper
    rightToLeft: shell ? shell.rightToLeft : (app ? app.rightToLeft : false)
    title: whisper.texts.whisperManageTitle

    WhisperModelsState {
        id: ownState
        embedded: page.embedded
        shell: page.shell
        app: page.app
    }

    Connections {
        target: page.whisper
        function onDownloadFailed(title, message) {
            failureDialog.title = title
            failureDialog.text = message
            failureDialog.open()
        }
    }

    PlatformSpinner {
        objectName: "loadingIndicator"
        anchors.centerIn: parent
        visible: page.whisper.loading
    }

    Text {
        objectName: "noModelsText"
        anchors.centerIn: parent
        visible: page.whisper.empty
        text: page.whisper.texts.whisperNoModels
        color: Theme.colors.secondaryText
        font.family: Theme.fontFamily
        font.pixelSize: Theme.type.body
    }

    ListView {
        objectName: "whisperModelList"
        anchors.fill: parent
        visible: !page.whisper.loading
        clip: true
        spacing: 8
        boundsBehavior: Flickable.StopAtBounds
        model: page.whisper.models

        delegate: PlatformSelectableCard {
            id: card
            required property string rowId
            required property string name
            required property string subtitle
            required property bool selected
            required property bool installed
            required property string control
            required property real progress
            objectName: "whisperModelCard_" + rowId
            width: ListView.view.width
            isSelected: selected
            accessibleName: name + ", " + subtitle
            onClicked: page.whisper.selectModel(rowId)

            trailing: VoiceDownloadControl {
                action: card.control
                progress: card.progress
                name: card.name
                downloadTooltip: page.whisper.texts.downloadModelTooltip
                deleteTooltip: page.whisper.texts.deleteModelTooltip
                onDownload: page.whisper.downloadModel(card.rowId)
                onRemove: {
                    page.pendingDelete = card.rowId
                    confirmDelete.title = page.whisper.texts.deleteModel
                    confirmDelete.text = page.whisper.texts.deleteWhisperModelConfirm
                    confirmDelete.open()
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
                objectName: "whisperModelSubtitle"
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

    PlatformAlertDialog {
        id: confirmDelete
        objectName: "deleteConfirmation"
        onClosed: page.pendingDelete = ""
        actions: [
            PlatformElevatedButton {
                objectName: "cancelDelete"
                text: page.whisper.texts.cancel
                onClicked: confirmDelete.close()
            },
            PlatformAlertButton {
                objectName: "confirmDelete"
                text: page.whisper.texts.delete
                onClicked: {
                    const id = page.pendingDelete
                    confirmDelete.close()
                    if (id !== "")
                        page.whisper.removeModel(id)
                }
            }
        ]
    }

    PlatformAlertDialog {
        id: failureDialog
        objectName: "downloadFailureDialog"
        actions: [
            PlatformElevatedButton {
                objectName: "failureOk"
                text: page.whisper.texts.ok
                onClicked: failureDialog.close()
            }
        ]
    }
}
