import QtQuick
import QtQuick.Templates as T
import Zolvi.Ui
import Zolvi.Screens

// The recovery-phrase view dialog, open while `viewState` is set: the warning, then the phrase
// as a QR code or as numbered words, and the toggle, copy and close buttons. A click outside
// closes it too.
T.Dialog {
    id: dialog
    objectName: "encryptionKeyDialog"

    property RecoveryPhraseViewState viewState: null
    readonly property var texts: viewState ? viewState.texts : ({})
    readonly property bool rightToLeft: viewState ? viewState.rightToLeft : false

    parent: T.Overlay.overlay
    anchors.centerIn: parent
    width: Math.min(460, parent ? parent.width - 32 : 460)
    height: Math.min(implicitHeight, parent ? parent.height - 32 : implicitHeight)
    implicitHeight: contentHeight + topPadding + bottomPadding + implicitHeaderHeight + implicitFooterHeight + 2 * spacing
    modal: true
    focus: true
    padding: 20
    topPadding: 12
    spacing: 12
    closePolicy: T.Popup.CloseOnEscape | T.Popup.CloseOnPressOutside
    font.family: Theme.fontFamily
    // Opened and closed by the state, not bound: close() would break a binding on `visible`.
    onViewStateChanged: viewState !== null ? open() : close()
    Component.onCompleted: if (viewState !== null) open()
    onClosed: if (viewState !== null) viewState.close()
    onOpened: toggleButton.forceActiveFocus(Qt.PopupFocusReason)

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
        text: dialog.texts.encryptionKey || ""
        horizontalAlignment: dialog.rightToLeft ? Text.AlignRight : Text.AlignLeft
        wrapMode: Text.Wrap
        color: Theme.colors.appBarForeground
        font.family: Theme.fontFamily
        font.pixelSize: Theme.type.title
        font.weight: Font.DemiBold
    }

    contentItem: Flickable {
        implicitWidth: 420
        implicitHeight: body.implicitHeight
        contentHeight: body.implicitHeight
        clip: true
        boundsBehavior: Flickable.StopAtBounds

        Column {
            id: body
            width: parent.width
            spacing: 12
            LayoutMirroring.enabled: dialog.rightToLeft
            LayoutMirroring.childrenInherit: true

            Rectangle {
                width: parent.width
                height: warning.implicitHeight + 24
                radius: Theme.radii.medium
                color: "transparent"
                border.color: Theme.colors.buttonBorderColor
                Text {
                    id: warning
                    objectName: "encryptionKeyWarning"
                    anchors.fill: parent
                    anchors.margins: 12
                    text: dialog.texts.encryptionKeyWarning || ""
                    wrapMode: Text.Wrap
                    horizontalAlignment: Text.AlignLeft
                    color: Theme.colors.appBarForeground
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.type.body
                    font.weight: Font.Bold
                }
            }

            // The QR block.
            Column {
                width: parent.width
                spacing: 10
                visible: dialog.viewState !== null && !dialog.viewState.wordsShown
                Rectangle {
                    anchors.horizontalCenter: parent.horizontalCenter
                    width: 220 + 24
                    height: 220 + 24
                    radius: Theme.radii.medium
                    color: "white"
                    border.color: Theme.colors.buttonBorderColor
                    QrCodeItem {
                        objectName: "encryptionKeyQr"
                        anchors.centerIn: parent
                        width: 220
                        height: 220
                        text: dialog.viewState ? dialog.viewState.phrase : ""
                        Accessible.role: Accessible.Graphic
                        Accessible.name: dialog.texts.encryptionScanQRInstruction || ""
                    }
                }
                Text {
                    objectName: "encryptionScanQRInstruction"
                    width: parent.width
                    text: dialog.texts.encryptionScanQRInstruction || ""
                    wrapMode: Text.Wrap
                    horizontalAlignment: Text.AlignHCenter
                    color: Theme.colors.secondaryText
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.type.caption
                }
            }

            // The word list.
            Rectangle {
                objectName: "encryptionKeyWords"
                width: parent.width
                visible: dialog.viewState !== null && dialog.viewState.wordsShown
                height: wordList.implicitHeight + 24
                radius: Theme.radii.medium
                color: "transparent"
                border.color: Theme.colors.buttonBorderColor
                Column {
                    id: wordList
                    x: 12
                    y: 12
                    width: parent.width - 24
                    Repeater {
                        model: dialog.viewState ? dialog.viewState.numberedWords : []
                        Text {
                            width: wordList.width
                            text: modelData
                            horizontalAlignment: Text.AlignLeft
                            color: Theme.colors.appBarForeground
                            font.family: Theme.monoFontFamily
                            font.pixelSize: Theme.type.body
                            Accessible.role: Accessible.StaticText
                            Accessible.name: text
                        }
                    }
                }
            }

            Item { width: 1; height: 4 }
        }
    }

    footer: Flow {
        leftPadding: 20
        rightPadding: 20
        bottomPadding: 20
        spacing: 8
        layoutDirection: dialog.rightToLeft ? Qt.RightToLeft : Qt.LeftToRight

        DialogOutlinedButton {
            id: toggleButton
            objectName: "encryptionToggleButton"
            readonly property bool words: dialog.viewState !== null && dialog.viewState.wordsShown
            iconName: words ? "qr-code" : "list"
            text: words ? (dialog.texts.encryptionShowQR || "") : (dialog.texts.encryptionShowWords || "")
            onClicked: dialog.viewState.toggleWords()
        }
        DialogOutlinedButton {
            objectName: "encryptionCopyButton"
            iconName: "copy"
            text: dialog.texts.copyToClipboard || ""
            onClicked: dialog.viewState.copy()
        }
        PlatformPrimaryButton {
            objectName: "encryptionCloseButton"
            text: dialog.texts.close || ""
            onClicked: dialog.close()
        }
    }
}
