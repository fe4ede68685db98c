import QtQuick
import QtQuick.Templates as T
import Zolvi.Ui
import Zolvi.Screens

// The add and edit dialog of an OpenClaw gateway, open while `dialogState` is set: the form
// (name, address, masked key, connection test with its result line) or, while an operator is
// asked to approve this device, the pending pairing card in its place.
T.Dialog {
    id: dialog

    property OpenClawGatewayDialogState dialogState: null
    property var texts: ({})
    property string keyCaption
    property bool rightToLeft: false
    readonly property bool pairing: dialogState !== null && dialogState.pairing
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
        text: dialog.dialogState ? dialog.dialogState.title : ""
        horizontalAlignment: dialog.rightToLeft ? Text.AlignRight : Text.AlignLeft
        wrapMode: Text.Wrap
        color: Theme.colors.appBarForeground
        font.family: Theme.fontFamily
        font.pixelSize: Theme.type.title
        font.weight: Font.DemiBold
    }

    // A label, the value in monospace (selectable) and a copy button.
    component IdentityRow: Item {
        id: row
        property string label
        property string value
        width: parent ? parent.width : 0
        implicitHeight: Math.max(valueText.implicitHeight, copyButton.height)
        Text {
            id: labelText
            anchors.left: parent.left
            anchors.verticalCenter: parent.verticalCenter
            width: 96
            text: row.label + ":"
            horizontalAlignment: Text.AlignLeft
            color: Theme.colors.appBarForeground
            font.family: Theme.fontFamily
            font.pixelSize: Theme.type.caption
            font.weight: Font.DemiBold
        }
        TextEdit {
            id: valueText
            objectName: "identityValue"
            anchors.left: labelText.right
            anchors.right: copyButton.left
            anchors.verticalCenter: parent.verticalCenter
            text: row.value
            readOnly: true
            selectByMouse: true
            wrapMode: TextEdit.WrapAnywhere
            color: Theme.colors.appBarForeground
            font.family: Theme.monoFontFamily
            font.pixelSize: Theme.type.caption
            Accessible.name: row.label
        }
        PlatformIconButton {
            id: copyButton
            objectName: "copyButton"
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            iconName: "copy"
            iconSize: 16
            tooltip: "Copy"
            onClicked: {
                valueText.selectAll()
                valueText.copy()
                valueText.deselect()
            }
        }
    }

    contentItem: Flickable {
        implicitWidth: 360
        implicitHeight: dialog.pairing ? card.implicitHeight : fields.implicitHeight
        contentHeight: implicitHeight
        clip: true
        boundsBehavior: Flickable.StopAtBounds

        Column {
            id: card
            objectName: "pairingCard"
            visible: dialog.pairing
            width: parent.width
            spacing: 10
            LayoutMirroring.enabled: dialog.rightToLeft
            LayoutMirroring.childrenInherit: true

            Row {
                spacing: 8
                PlatformSpinner { size: 16; anchors.verticalCenter: parent.verticalCenter }
                Text {
                    text: "Waiting for operator approval"
                    color: Theme.colors.appBarForeground
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.type.body
                    font.weight: Font.DemiBold
                }
            }
            Text {
                width: parent.width
                text: "Ask an OpenClaw operator to approve this device in their admin UI. We keep retrying "
                      + "automatically until they do, up to 5 minutes."
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignLeft
                color: Theme.colors.appBarForeground
                font.family: Theme.fontFamily
                font.pixelSize: Theme.type.caption
            }
            IdentityRow {
                objectName: "deviceIdRow"
                label: "Device ID"
                value: dialog.dialogState ? dialog.dialogState.pairingDeviceId : ""
            }
            IdentityRow {
                objectName: "requestIdRow"
                visible: dialog.dialogState !== null && dialog.dialogState.pairingRequestId !== ""
                label: "Request ID"
                value: dialog.dialogState ? dialog.dialogState.pairingRequestId : ""
            }
            Text {
                objectName: "timeRemaining"
                text: "Time remaining: " + (dialog.dialogState ? dialog.dialogState.pairingRemaining : "")
                color: Theme.colors.secondaryText
                font.family: Theme.fontFamily
                font.pixelSize: Theme.type.caption
            }
        }

        Column {
            id: fields
            visible: !dialog.pairing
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
                font.weight: Font.DemiBold
            }

            Heading { text: dialog.texts.openClawGatewayNameLabel }
            PlatformLineField {
                id: nameField
                objectName: "nameField"
                width: parent.width
                placeholderText: dialog.texts.openClawGatewayNameHint
                accessibleName: dialog.texts.openClawGatewayNameLabel
                text: dialog.dialogState ? dialog.dialogState.name : ""
                onTextEdited: dialog.dialogState.name = text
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
            Heading { text: dialog.keyCaption }
            PlatformLineField {
                id: keyField
                objectName: "apiKeyField"
                width: parent.width
                masked: true
                accessibleName: dialog.keyCaption
                inputMethodHints: Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase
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
                onClicked: dialog.dialogState.test()
                PlatformSpinner {
                    anchors.centerIn: parent
                    size: 18
                    visible: dialog.dialogState !== null && dialog.dialogState.testing
                }
            }
            Text {
                objectName: "statusMessage"
                visible: dialog.dialogState !== null && dialog.dialogState.statusMessage !== ""
                width: parent.width
                text: dialog.dialogState ? dialog.dialogState.statusMessage : ""
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignLeft
                color: dialog.dialogState && dialog.dialogState.statusOk ? Theme.extra.successStrong : Theme.error
                font.family: Theme.fontFamily
                font.pixelSize: 12
                Accessible.role: Accessible.StaticText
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
                onClicked: dialog.pairing ? dialog.dialogState.cancelPairing() : dialog.close()
            }
            PlatformPrimaryButton {
                objectName: "saveButton"
                visible: !dialog.pairing
                enabled: dialog.dialogState !== null && dialog.dialogState.canSave
                text: dialog.texts.save
                onClicked: dialog.dialogState.save()
            }
        }
    }
}
