import QtQuick
import Zolvi.Ui

// Shown in place of the application when its data could not be opened: what failed, the
// error, and what the user can do. With `goOnText` it asks instead: quit, or go on that way.
Rectangle {
    id: view

    required property string title
    required property string detail
    required property string advice
    property string quitText: "Quit"
    // Empty: no way on, only Quit.
    property string goOnText: ""
    property bool rightToLeft: false
    signal quitRequested()
    signal goOnRequested()

    LayoutMirroring.enabled: rightToLeft
    LayoutMirroring.childrenInherit: true

    color: Theme.colors.scaffoldBackground
    Accessible.role: Accessible.AlertMessage
    Accessible.name: title

    Column {
        anchors.centerIn: parent
        width: Math.min(parent.width - 64, 560)
        spacing: 16

        Rectangle {
            // Anchored, not placed: the start side follows a right-to-left language.
            anchors.left: parent.left
            width: 48
            height: 48
            radius: Theme.radii.large
            color: Theme.extra.errorStrong
            Text {
                anchors.centerIn: parent
                text: "!"
                color: Theme.extra.onPrimary
                font.family: Theme.fontFamily
                font.pixelSize: Theme.type.display
                font.weight: Font.Bold
            }
        }
        Text {
            objectName: "failureTitle"
            width: parent.width
            horizontalAlignment: Text.AlignLeft
            text: view.title
            wrapMode: Text.Wrap
            color: Theme.colors.appBarForeground
            font.family: Theme.fontFamily
            font.pixelSize: Theme.type.headline
            font.weight: Font.DemiBold
        }
        Text {
            objectName: "failureAdvice"
            width: parent.width
            horizontalAlignment: Text.AlignLeft
            text: view.advice
            wrapMode: Text.Wrap
            color: Theme.colors.appBarForeground
            font.family: Theme.fontFamily
            font.pixelSize: Theme.type.bodyLarge
            lineHeight: 1.3
        }
        Rectangle {
            visible: view.detail !== ""
            width: parent.width
            height: detailText.implicitHeight + 20
            radius: Theme.radii.medium
            color: Theme.colors.codeBlockBackground
            Text {
                id: detailText
                objectName: "failureDetail"
                x: 10
                y: 10
                width: parent.width - 20
                text: view.detail
                wrapMode: Text.WrapAtWordBoundaryOrAnywhere
                color: Theme.colors.secondaryText
                font.family: Theme.monoFontFamily
                font.pixelSize: Theme.type.caption
            }
        }
        Row {
            anchors.left: parent.left
            spacing: 12
            // Quitting is the safe choice: it has the focus.
            PlatformPrimaryButton {
                objectName: "quitButton"
                text: view.quitText
                focus: true
                onClicked: view.quitRequested()
            }
            DialogOutlinedButton {
                objectName: "goOnButton"
                visible: view.goOnText !== ""
                text: view.goOnText
                onClicked: view.goOnRequested()
            }
        }
    }
}
