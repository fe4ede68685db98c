import QtQuick
import QtQuick.Templates as T
import Zolvi.Ui
import Zolvi.Screens

// The add and edit dialog of a custom endpoint, open while `dialogState` is set: four labelled
// fields (the key masked), the connection test with its result line, and cancel and save.
T.Dialog {
    id: dialog

    property CustomEndpointDialogState dialogState: null
    property var texts: ({})
    property bool rightToLeft: false
    // Cancel, Escape or a click outside.
    signal dismissed()

    parent: T.Overlay.overlay
    anchors.centerIn: parent
    width: Math.min(400, parent ? parent.width - 32 : 400)
    height: Math.min(implicitHeight, parent ? parent.height - 32 : implicitHeight)
    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset,
                            contentWidth + leftPadding + rightPadding, implicitHeaderWidth, implicitFooterWidth)
    implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset,
                             contentHeight + topPadding + bottomPadding
                             + (implicitHeaderHeight > 0 ? implicitHeaderHeight + spacing : 0)
                             + (implicitFooterHeight > 0 ? implicitFooterHeight + spacing : 0))
    modal: true
    focus: true
    padding: 20
    topPadding: 12
    closePolicy: T.Popup.CloseOnEscape | T.Popup.CloseOnPressOutside
    font.family: Theme.fontFamily
    // Opened and closed by the state, not bound: close() would break a binding on `visible`.
    onDialogStateChanged: dialogState !== null ? open() : close()
    Component.onCompleted: if (dialogState !== null) open()
    onClosed: if (dialogState !== null) dialog.dismissed()
    // The first field takes the keyboard, so the user can type at once.
    onOpened: nameField.forceActiveFocus(Qt.PopupFocusReason)

    T.Overlay.modal: Rectangle { color: Qt.rgba(0, 0, 0, Theme.dark ? 0.5 : 0.32) }

    background: Rectangle {
        radius: Theme.radii.dialog
        color: Theme.colors.surfaceColor
    }

    header: Text {
        objectName: "dialogTitle"
        leftPadding: 20
        rightPadding: 20
        topPadding: 20
        text: dialog.dialogState && dialog.dialogState.editing ? dialog.texts.editCustomEndpoint
                                                               : dialog.texts.addCustomEndpoint
        horizontalAlignment: dialog.rightToLeft ? Text.AlignRight : Text.AlignLeft
        wrapMode: Text.Wrap
        color: Theme.colors.appBarForeground
        font.family: Theme.fontFamily
        font.pixelSize: Theme.type.title
        font.weight: Font.DemiBold
    }

    contentItem: Flickable {
        implicitWidth: 360
        implicitHeight: fields.implicitHeight
        contentHeight: fields.implicitHeight
        clip: true
        boundsBehavior: Flickable.StopAtBounds

        Column {
            id: fields
            width: parent.width
            spacing: 6
            LayoutMirroring.enabled: dialog.rightToLeft
            LayoutMirroring.childrenInherit: true

            component Heading: Text {
                width: parent.width
                topPadding: 6
                horizontalAlignment: Text.AlignLeft
                color: Theme.colors.appBarForeground
                font.family: Theme.fontFamily
                font.pixelSize: Theme.type.label
                font.weight: Font.Medium
            }

            Heading { text: dialog.texts.endpointName }
            PlatformLineField {
                id: nameField
                objectName: "nameField"
                width: parent.width
                placeholderText: dialog.texts.endpointNameHint
                accessibleName: dialog.texts.endpointName
                text: dialog.dialogState ? dialog.dialogState.name : ""
                onTextEdited: dialog.dialogState.name = text
            }
            Heading { text: dialog.texts.modelIdLabel }
            PlatformLineField {
                objectName: "modelIdField"
                width: parent.width
                placeholderText: dialog.texts.modelIdHint
                accessibleName: dialog.texts.modelIdLabel
                text: dialog.dialogState ? dialog.dialogState.modelId : ""
                onTextEdited: dialog.dialogState.modelId = text
            }
            Heading { text: dialog.texts.baseUrlLabelSimple }
            PlatformLineField {
                objectName: "baseUrlField"
                width: parent.width
                placeholderText: dialog.texts.baseUrlHint
                accessibleName: dialog.texts.baseUrlLabelSimple
                inputMethodHints: Qt.ImhUrlCharactersOnly
                text: dialog.dialogState ? dialog.dialogState.baseUrl : ""
                onTextEdited: dialog.dialogState.baseUrl = text
            }
            Heading { text: dialog.texts.apiKeyOptional }
            PlatformLineField {
                id: keyField
                objectName: "apiKeyField"
                width: parent.width
                masked: true
                placeholderText: dialog.texts.apiKeyHint
                accessibleName: dialog.texts.apiKeyOptional
                onTextEdited: dialog.dialogState.setApiKey(text)
                Connections {
                    target: dialog
                    function onDialogStateChanged() { keyField.text = dialog.dialogState ? dialog.dialogState.apiKey() : "" }
                }
                Component.onCompleted: text = dialog.dialogState ? dialog.dialogState.apiKey() : ""
            }

            Item { width: 1; height: 6 }

            PlatformElevatedButton {
                objectName: "testButton"
                width: parent.width
                enabled: dialog.dialogState !== null && !dialog.dialogState.testing
                text: dialog.dialogState && dialog.dialogState.testing ? "" : dialog.texts.testConnection
                Accessible.name: dialog.texts.testConnection
                onClicked: dialog.dialogState.testConnection()
                PlatformSpinner {
                    anchors.centerIn: parent
                    size: 18
                    visible: dialog.dialogState !== null && dialog.dialogState.testing
                }
            }
            Text {
                objectName: "testResult"
                visible: dialog.dialogState !== null && dialog.dialogState.testResult !== ""
                width: parent.width
                text: dialog.dialogState ? dialog.dialogState.testResult : ""
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignLeft
                color: dialog.dialogState && dialog.dialogState.testSucceeded ? Theme.extra.successStrong : Theme.error
                font.family: Theme.fontFamily
                font.pixelSize: Theme.type.caption
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            Text {
                objectName: "saveError"
                visible: dialog.dialogState !== null && dialog.dialogState.saveError !== ""
                width: parent.width
                text: dialog.dialogState ? dialog.dialogState.saveError : ""
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignLeft
                color: Theme.error
                font.family: Theme.fontFamily
                font.pixelSize: Theme.type.caption
                Accessible.role: Accessible.AlertMessage
                Accessible.name: text
            }
        }
    }

    footer: Item {
        implicitHeight: actionRow.implicitHeight + 20
        implicitWidth: actionRow.implicitWidth + 40
        LayoutMirroring.enabled: dialog.rightToLeft
        LayoutMirroring.childrenInherit: true
        Row {
            id: actionRow
            anchors.right: parent.right
            anchors.rightMargin: 20
            anchors.top: parent.top
            spacing: 8
            PlatformElevatedButton {
                objectName: "cancelButton"
                text: dialog.texts.cancel
                onClicked: dialog.close()
            }
            PlatformPrimaryButton {
                objectName: "saveButton"
                enabled: dialog.dialogState !== null && dialog.dialogState.canSave && !dialog.dialogState.saving
                text: dialog.texts.save
                onClicked: dialog.dialogState.requestSave()
            }
        }
    }
}
