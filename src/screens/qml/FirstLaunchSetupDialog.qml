import QtQuick
import QtQuick.Dialogs
import QtQuick.Templates as T
import Zolvi.Ui
import Zolvi.Screens

// The first-launch dialog: where the data will live, a way to pick another folder, and
// "Get Started". It closes only through that button: neither Escape nor a click outside does.
T.Dialog {
    id: dialog

    required property FirstLaunchSetupState setup
    property bool rightToLeft: false
    // true after a successful confirmation.
    signal completed(bool result)

    parent: T.Overlay.overlay
    anchors.centerIn: parent
    width: Math.min(560, parent ? parent.width - 48 : 560)
    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset,
                            contentWidth + leftPadding + rightPadding, implicitHeaderWidth, implicitFooterWidth)
    implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset,
                             contentHeight + topPadding + bottomPadding
                             + (implicitHeaderHeight > 0 ? implicitHeaderHeight + spacing : 0)
                             + (implicitFooterHeight > 0 ? implicitFooterHeight + spacing : 0))
    modal: true
    focus: true
    padding: 24
    topPadding: 20
    closePolicy: T.Popup.NoAutoClose
    font.family: Theme.fontFamily

    T.Overlay.modal: Rectangle { color: Qt.rgba(0, 0, 0, Theme.dark ? 0.5 : 0.32) }

    background: Rectangle {
        radius: Theme.radii.dialog
        color: Theme.colors.surfaceColor
    }

    header: Item {
        implicitWidth: titleRow.implicitWidth + 48
        implicitHeight: titleRow.implicitHeight + 30
        LayoutMirroring.enabled: dialog.rightToLeft
        LayoutMirroring.childrenInherit: true
        Row {
            id: titleRow
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.leftMargin: 24
            anchors.rightMargin: 24
            anchors.top: parent.top
            anchors.topMargin: 24
            spacing: 10
            Rectangle {
                objectName: "firstLaunchCheckIcon"
                width: 26
                height: 26
                radius: Theme.radii.tile
                color: Theme.primary
                anchors.verticalCenter: parent.verticalCenter
                KitIcon {
                    anchors.centerIn: parent
                    glyph: "check"
                    size: 18
                    color: Theme.extra.onPrimary
                }
            }
            Text {
                objectName: "firstLaunchTitle"
                anchors.verticalCenter: parent.verticalCenter
                text: dialog.setup.text("firstLaunchTitle")
                color: Theme.colors.appBarForeground
                font.family: Theme.fontFamily
                font.pixelSize: Theme.type.titleLarge
                font.weight: Font.DemiBold
            }
        }
    }

    contentItem: Column {
        id: content
        LayoutMirroring.enabled: dialog.rightToLeft
        LayoutMirroring.childrenInherit: true
        Accessible.role: Accessible.Dialog
        Accessible.name: dialog.setup.text("firstLaunchTitle")
        spacing: 14
        width: Math.min(dialog.availableWidth, 500)

        Text {
            width: parent.width
            text: dialog.setup.text("firstLaunchInstalled")
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignLeft
            color: Theme.colors.appBarForeground
            font.family: Theme.fontFamily
            font.pixelSize: Theme.type.input
        }
        Text {
            width: parent.width
            text: dialog.setup.text("firstLaunchStorageInfo")
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignLeft
            color: Theme.colors.appBarForeground
            font.family: Theme.fontFamily
            font.pixelSize: Theme.type.body
        }
        Rectangle {
            objectName: "locationBox"
            width: parent.width
            height: boxRow.implicitHeight + 24
            radius: Theme.radii.medium
            color: "transparent"
            border.width: 1
            border.color: Theme.colors.dividerColor
            Row {
                id: boxRow
                x: 12
                y: 12
                width: parent.width - 24
                spacing: 10
                KitIcon {
                    glyph: "folder"
                    size: 22
                    color: Theme.colors.secondaryText
                }
                Column {
                    width: parent.width - 32
                    spacing: 4
                    Text {
                        objectName: "selectedPath"
                        width: parent.width
                        text: dialog.setup.selectedPath
                        // A path reads left to right in every language.
                        horizontalAlignment: dialog.rightToLeft ? Text.AlignRight : Text.AlignLeft
                        LayoutMirroring.enabled: false
                        wrapMode: Text.WrapAnywhere
                        color: Theme.colors.appBarForeground
                        font.family: Theme.monoFontFamily
                        font.pixelSize: Theme.type.label
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                    }
                    Text {
                        objectName: "locationKind"
                        width: parent.width
                        text: dialog.setup.custom ? dialog.setup.text("firstLaunchCustomLocation")
                                                  : dialog.setup.text("firstLaunchDefaultLocation")
                        horizontalAlignment: Text.AlignLeft
                        color: dialog.setup.custom ? Theme.primary : Theme.colors.secondaryText
                        font.family: Theme.fontFamily
                        font.pixelSize: Theme.type.caption
                    }
                }
            }
        }
        Row {
            width: parent.width
            spacing: 10
            PlatformElevatedButton {
                id: chooseButton
                objectName: "chooseButton"
                text: dialog.setup.text("firstLaunchChooseDifferent")
                iconName: dialog.setup.validating ? "" : "folder"
                enabled: !dialog.setup.validating
                onClicked: folderDialog.open()
                Rectangle {
                    objectName: "validatingSpinner"
                    visible: dialog.setup.validating
                    width: 14
                    height: 14
                    radius: height / 2
                    x: 10
                    anchors.verticalCenter: parent.verticalCenter
                    color: "transparent"
                    border.width: 2
                    border.color: Theme.primary
                    RotationAnimator on rotation {
                        running: dialog.setup.validating && Theme.animationsEnabled
                        from: 0
                        to: 360
                        loops: Animation.Infinite
                        duration: 900
                    }
                }
            }
            PlatformElevatedButton {
                objectName: "resetButton"
                visible: dialog.setup.custom
                text: dialog.setup.text("firstLaunchResetDefault")
                onClicked: dialog.setup.resetToDefault()
            }
        }
        Text {
            width: parent.width
            text: dialog.setup.text("firstLaunchChangeInfo")
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignLeft
            color: Theme.colors.secondaryText
            font.family: Theme.fontFamily
            font.pixelSize: Theme.type.caption
        }
    }

    footer: Item {
        implicitHeight: getStarted.implicitHeight + 24
        LayoutMirroring.enabled: dialog.rightToLeft
        LayoutMirroring.childrenInherit: true
        PlatformPrimaryButton {
            id: getStarted
            objectName: "getStartedButton"
            anchors.right: parent.right
            anchors.rightMargin: 24
            anchors.top: parent.top
            text: dialog.setup.text("firstLaunchGetStarted")
            focus: true
            onClicked: dialog.setup.confirm()
        }
    }

    onOpened: getStarted.forceActiveFocus()

    FolderDialog {
        id: folderDialog
        title: dialog.setup.text("firstLaunchSelectDir")
        currentFolder: dialog.setup.pickerFolder
        onAccepted: dialog.setup.directoryPicked(selectedFolder)
    }

    Snackbar {
        id: snackbar
        objectName: "firstLaunchSnackbar"
        parent: T.Overlay.overlay
        z: 10000
    }

    Connections {
        target: dialog.setup
        function onErrorShown(message) { snackbar.show(message, true) }
        function onFinished(result) {
            dialog.close()
            dialog.completed(result)
        }
    }
}
