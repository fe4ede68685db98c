import QtQuick
import QtQuick.Templates as T
import Zolvi.Ui
import Zolvi.Screens

// The about dialog: icon, name, the version pill (a double tap shows the build number), the
// tagline and Close. A click outside or Escape closes it too.
T.Dialog {
    id: dialog

    property bool rightToLeft: false

    parent: T.Overlay.overlay
    anchors.centerIn: parent
    width: Math.min(340, parent ? parent.width - 48 : 340)
    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset,
                            contentWidth + leftPadding + rightPadding, implicitHeaderWidth, implicitFooterWidth)
    implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset,
                             contentHeight + topPadding + bottomPadding
                             + (implicitHeaderHeight > 0 ? implicitHeaderHeight + spacing : 0)
                             + (implicitFooterHeight > 0 ? implicitFooterHeight + spacing : 0))
    modal: true
    focus: true
    padding: 24
    closePolicy: T.Popup.CloseOnEscape | T.Popup.CloseOnPressOutside
    font.family: Theme.fontFamily

    T.Overlay.modal: Rectangle { color: Qt.rgba(0, 0, 0, Theme.dark ? 0.5 : 0.32) }

    background: Rectangle {
        radius: Theme.radii.dialog
        color: Theme.colors.surfaceColor
    }

    contentItem: Loader {
        id: loader
        active: dialog.visible
        sourceComponent: Column {
            id: content
            property AboutDialogState state: AboutDialogState {}
            LayoutMirroring.enabled: dialog.rightToLeft
            LayoutMirroring.childrenInherit: true
            Accessible.role: Accessible.Dialog
            Accessible.name: "About Zolvi AI"
            spacing: 12
            width: dialog.availableWidth

            Item {
                anchors.horizontalCenter: parent.horizontalCenter
                width: 96
                height: 96
                SoftShadow {
                    anchors.fill: parent
                    radius: Theme.radii.pill
                    offsetY: 4
                    blur: 12
                    color: Qt.rgba(0, 0, 0, 0.18)
                }
                Rectangle {
                    objectName: "aboutIcon"
                    anchors.fill: parent
                    radius: Theme.radii.pill
                    color: Theme.primary
                    Text {
                        anchors.centerIn: parent
                        text: "Z"
                        color: Theme.extra.onPrimary
                        font.family: Theme.fontFamily
                        font.pixelSize: Theme.type.hero
                        font.weight: Font.Bold
                    }
                }
            }
            Text {
                objectName: "aboutTitle"
                anchors.horizontalCenter: parent.horizontalCenter
                text: "Zolvi AI"
                color: Theme.colors.appBarForeground
                font.family: Theme.fontFamily
                font.pixelSize: Theme.type.headline
                font.weight: Font.DemiBold
            }
            Rectangle {
                id: pill
                objectName: "versionPill"
                anchors.horizontalCenter: parent.horizontalCenter
                width: pillText.implicitWidth + 24
                height: pillText.implicitHeight + 8
                radius: height / 2
                color: Theme.extra.pill
                Accessible.role: Accessible.StaticText
                Accessible.name: content.state.pillText
                Text {
                    id: pillText
                    objectName: "versionPillText"
                    anchors.centerIn: parent
                    text: content.state.pillText
                    color: Theme.colors.secondaryText
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.type.label
                }
                TapHandler {
                    enabled: content.state.canToggle
                    onDoubleTapped: content.state.toggleBuild()
                }
            }
            Text {
                objectName: "aboutTagline"
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                text: "Your AI-powered chat companion.\nChat with the world's best AI models."
                color: Theme.colors.secondaryText
                font.family: Theme.fontFamily
                font.pixelSize: Theme.type.body
                lineHeight: 1.25
            }
            Rectangle {
                width: parent.width
                height: 1
                color: Theme.colors.lightDividerColor
            }
            PlatformElevatedButton {
                objectName: "aboutClose"
                width: parent.width
                text: "Close"
                focus: true
                onClicked: dialog.close()
            }
        }
    }
}
