import QtQuick
import QtQuick.Templates as T
import QtMultimedia
import Zolvi.Ui
import Zolvi.Screens

// The recovery-phrase entry dialog, open while `entryState` is set: the camera view (scan mode)
// or the 24 word fields with the error under them (words mode), and the mode, paste, close and
// verify buttons. Only its buttons close it.
T.Dialog {
    id: dialog
    objectName: "encryptionKeyInputDialog"

    property RecoveryPhraseEntryState entryState: null
    readonly property var texts: entryState ? entryState.texts : ({})
    readonly property bool rightToLeft: entryState ? entryState.rightToLeft : false
    readonly property bool wordsMode: entryState !== null && entryState.wordsMode

    parent: T.Overlay.overlay
    anchors.centerIn: parent
    width: parent ? Math.max(320, Math.min(560, parent.width * 0.9)) : 480
    height: Math.min(implicitHeight, parent ? parent.height - 32 : implicitHeight)
    implicitHeight: contentHeight + topPadding + bottomPadding + implicitHeaderHeight + implicitFooterHeight + 2 * spacing
    modal: true
    focus: true
    padding: 20
    topPadding: 12
    spacing: 12
    // Escape is the close button; a click outside does nothing.
    closePolicy: T.Popup.CloseOnEscape
    font.family: Theme.fontFamily
    onEntryStateChanged: entryState !== null ? open() : close()
    Component.onCompleted: if (entryState !== null) open()
    onOpened: modeButton.forceActiveFocus(Qt.PopupFocusReason)
    onClosed: if (entryState !== null) entryState.close()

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

    // The error stays in sight under the scrolling fields.
    contentItem: Column {
        spacing: 8
        LayoutMirroring.enabled: dialog.rightToLeft
        LayoutMirroring.childrenInherit: true

        Flickable {
            id: scroller
            implicitWidth: 440
            width: parent.width
            implicitHeight: Math.min(body.implicitHeight, 480)
            height: implicitHeight
            contentHeight: body.implicitHeight
            clip: true
            boundsBehavior: Flickable.StopAtBounds

            Column {
                id: body
                width: scroller.width
                spacing: 8
                LayoutMirroring.enabled: dialog.rightToLeft
                LayoutMirroring.childrenInherit: true

                // Scan mode: the camera picture, 4:3, rounded.
                Rectangle {
                    objectName: "encryptionCameraView"
                    visible: !dialog.wordsMode
                    width: parent.width
                    height: width * 3 / 4
                    radius: 12
                    color: "black"
                    clip: true
                    VideoOutput {
                        id: preview
                        anchors.fill: parent
                        fillMode: VideoOutput.PreserveAspectCrop
                    }
                }

                // Words mode: 24 labelled fields.
                Repeater {
                    id: fields
                    model: dialog.wordsMode ? 24 : 0
                    Row {
                        width: body.width
                        spacing: 10
                        Text {
                            width: 28
                            anchors.verticalCenter: parent.verticalCenter
                            text: String(index + 1)
                            horizontalAlignment: Text.AlignRight
                            color: Theme.colors.secondaryText
                            font.family: Theme.fontFamily
                            font.pixelSize: Theme.type.body
                        }
                        PlatformLineField {
                            objectName: "wordField" + (index + 1)
                            width: parent.width - 38
                            accessibleName: String(index + 1)
                            inputMethodHints: Qt.ImhNoAutoUppercase | Qt.ImhNoPredictiveText | Qt.ImhSensitiveData
                            text: dialog.entryState ? dialog.entryState.words[index] : ""
                            onTextEdited: dialog.entryState.setWord(index, text)
                            // The keyboard's next action moves on to the next field.
                            Keys.onReturnPressed: nextItemInFocusChain(true).forceActiveFocus(Qt.TabFocusReason)
                            Keys.onEnterPressed: nextItemInFocusChain(true).forceActiveFocus(Qt.TabFocusReason)
                            onActiveFocusChanged: if (activeFocus) scroller.contentY = Math.max(0, Math.min(
                                mapToItem(body, 0, 0).y - 40, scroller.contentHeight - scroller.height))
                        }
                    }
                }

            }
        }
        Text {
            objectName: "encryptionErrorText"
            visible: dialog.wordsMode && text !== ""
            width: parent.width
            text: dialog.entryState ? dialog.entryState.errorText : ""
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignLeft
            color: Theme.error
            font.family: Theme.fontFamily
            font.pixelSize: Theme.type.body
            Accessible.role: Accessible.AlertMessage
            Accessible.name: text
        }
    }

    // The camera picture goes to the view; the frames are read for codes from the same sink.
    Binding {
        target: dialog.entryState ? dialog.entryState.scanner : null
        property: "videoSink"
        value: preview.videoSink
        when: dialog.entryState !== null
    }

    footer: Flow {
        leftPadding: 20
        rightPadding: 20
        bottomPadding: 20
        spacing: 8
        layoutDirection: dialog.rightToLeft ? Qt.RightToLeft : Qt.LeftToRight

        DialogOutlinedButton {
            id: modeButton
            objectName: "encryptionModeButton"
            iconName: dialog.wordsMode ? "scanner" : "keyboard"
            text: dialog.wordsMode ? (dialog.texts.encryptionScanQRButton || "") : (dialog.texts.encryptionEnterWords || "")
            onClicked: dialog.entryState.toggleMode()
        }
        DialogOutlinedButton {
            objectName: "encryptionPasteButton"
            visible: dialog.wordsMode
            iconName: "paste"
            text: dialog.texts.paste || ""
            onClicked: dialog.entryState.pasteFromClipboard()
        }
        DialogOutlinedButton {
            objectName: "encryptionInputCloseButton"
            text: dialog.texts.close || ""
            onClicked: dialog.entryState.close()
        }
        PlatformPrimaryButton {
            objectName: "encryptionVerifyButton"
            text: dialog.texts.verifyButtonLabel || ""
            onClicked: dialog.entryState.verify()
        }
    }
}
