import QtQuick
import Zolvi.Ui

// Shown in place of the application when its data could not be opened: what failed, the
// error, and what the user can do.
Rectangle {
    id: view

    required property string title
    required property string detail
    required property string advice
    signal quitRequested()

    color: Theme.colors.scaffoldBackground
    Accessible.role: Accessible.AlertMessage
    Accessible.name: title

    Column {
        anchors.centerIn: parent
        width: Math.min(parent.width - 64, 560)
        spacing: 16

        Rectangle {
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
            text: view.advice
            wrapMode: Text.Wrap
            color: Theme.colors.appBarForeground
            font.family: Theme.fontFamily
            font.pixelSize: Theme.type.bodyLarge
            lineHeight: 1.3
        }
        Rectangle {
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
        PlatformPrimaryButton {
            objectName: "quitButton"
            text: "Quit"
            focus: true
            onClicked: view.quitRequested()
        }
    }
}
