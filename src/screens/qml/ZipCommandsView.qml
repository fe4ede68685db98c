import QtQuick
import QtQuick.Dialogs
import Zolvi.Ui
import Zolvi.Screens

// The folder tree's ZIP commands as the user sees them: the save dialog of an export, the
// open dialog of an import, and the progress dialog of both (`zip` decides what it shows).
Item {
    id: root

    property ZipCommandsState zip: null
    property bool rightToLeft: false

    property string _folderId

    Connections {
        target: root.zip
        function onExportRequested(folderId) {
            root._folderId = folderId
            saveDialog.suggestedName = root.zip.suggestedExportName()
            saveDialog.active = true
        }
        function onImportRequested(folderId) {
            root._folderId = folderId
            openDialog.active = true
        }
    }

    // Made when needed: the dialogs are platform windows.
    Loader {
        id: saveDialog
        property string suggestedName
        active: false
        sourceComponent: FileDialog {
            objectName: "exportZipDialog"
            title: "Export ZIP"
            fileMode: FileDialog.SaveFile
            defaultSuffix: "zip"
            nameFilters: ["ZIP (*.zip)"]
            currentFolder: root.zip.startFolder()
            selectedFile: root.zip.startFolder() + "/" + saveDialog.suggestedName
            Component.onCompleted: open()
            onAccepted: {
                root.zip.exportTo(root._folderId, selectedFile)
                saveDialog.active = false
            }
            onRejected: saveDialog.active = false
        }
    }
    Loader {
        id: openDialog
        active: false
        sourceComponent: FileDialog {
            objectName: "importZipDialog"
            title: "Import ZIP"
            fileMode: FileDialog.OpenFile
            nameFilters: ["ZIP (*.zip)"]
            currentFolder: root.zip.startFolder()
            Component.onCompleted: open()
            onAccepted: {
                root.zip.importFrom(root._folderId, selectedFile)
                openDialog.active = false
            }
            onRejected: openDialog.active = false
        }
    }

    PlatformAlertDialog {
        id: progressDialog
        objectName: "zipProgressDialog"
        visible: root.zip !== null && root.zip.dialogOpen
        title: root.zip ? root.zip.title : ""
        rightToLeft: root.rightToLeft
        width: Math.min(parent ? parent.width - 48 : 400, 400)
        onClosed: if (root.zip && root.zip.dialogOpen) root.zip.pressButton()

        content: Item {
            objectName: "zipProgressContent"
            implicitWidth: 320
            implicitHeight: progressColumn.implicitHeight
            LayoutMirroring.enabled: root.rightToLeft
            LayoutMirroring.childrenInherit: true

            Column {
                id: progressColumn
                width: parent.width
                spacing: 10

                Text {
                    objectName: "zipProgressMessage"
                    width: parent.width
                    text: root.zip ? root.zip.message : ""
                    visible: text !== ""
                    horizontalAlignment: Text.AlignLeft
                    elide: Text.ElideMiddle
                    color: Theme.colors.appBarForeground
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.type.body
                }
                PlatformProgressBar {
                    objectName: "zipProgressBar"
                    width: parent.width
                    indeterminate: !root.zip || root.zip.total < 1
                    value: root.zip && root.zip.total > 0 ? root.zip.processed / root.zip.total : 0
                }
                Text {
                    objectName: "zipProgressCount"
                    width: parent.width
                    text: root.zip ? root.zip.countText : ""
                    visible: text !== ""
                    horizontalAlignment: Text.AlignLeft
                    color: Theme.colors.secondaryText
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.type.body
                }
            }
        }

        actions: [
            DialogOutlinedButton {
                objectName: "zipProgressButton"
                text: root.zip ? root.zip.buttonText : ""
                onClicked: root.zip.pressButton()
            }
        ]
    }
}
