import QtQuick
import Zolvi.Ui
import Zolvi.Screens

// The language picker's sheet: a drag handle, the title, the cards (the marked one selected;
// a tap only marks), and Cancel and Save at the end.
Item {
    id: pickerContent

    property LanguagePickerState picker
    property var sheet: null

    LayoutMirroring.enabled: !!picker && picker.rightToLeft
    LayoutMirroring.childrenInherit: true
    implicitHeight: 640

    Column {
        id: head
        width: parent.width

        Item {
            width: parent.width
            height: 24
            Rectangle {
                anchors.horizontalCenter: parent.horizontalCenter
                y: 8
                width: 40
                height: 5
                radius: height / 2
                color: Theme.colors.dragHandleColor
            }
        }
        Text {
            objectName: "languagePickerTitle"
            width: parent.width
            leftPadding: 20
            rightPadding: 20
            bottomPadding: 12
            horizontalAlignment: Text.AlignLeft
            elide: Text.ElideRight
            text: pickerContent.picker ? pickerContent.picker.title : ""
            color: Theme.colors.appBarForeground
            font.family: Theme.fontFamily
            font.pixelSize: Theme.type.title
            font.bold: true
            Accessible.role: Accessible.Heading
            Accessible.name: text
        }
        Rectangle {
            width: parent.width
            height: 1
            color: Theme.colors.dividerColor
        }
    }

    ListView {
        id: list
        objectName: "languageChoices"
        anchors.top: head.bottom
        anchors.bottom: foot.top
        width: parent.width
        clip: true
        topMargin: 12
        bottomMargin: 12
        spacing: 8
        boundsBehavior: Flickable.StopAtBounds
        model: pickerContent.picker ? pickerContent.picker.choices : []
        // The marked card in view from the start.
        Component.onCompleted: if (pickerContent.picker) positionViewAtIndex(pickerContent.picker.markedIndex, ListView.Contain)

        delegate: PlatformSelectableCard {
            id: card
            required property var modelData
            objectName: "languageCard_" + modelData.value
            x: 16
            width: ListView.view.width - 32
            isSelected: !!pickerContent.picker && pickerContent.picker.marked === modelData.value
            accessibleName: modelData.label
            onClicked: if (pickerContent.picker) pickerContent.picker.mark(modelData.value)

            Text {
                objectName: "languageCardLabel"
                width: parent.width
                horizontalAlignment: Text.AlignLeft
                wrapMode: Text.Wrap
                // A name in a right-to-left script keeps its place first in a left-to-right list.
                text: (pickerContent.picker && pickerContent.picker.rightToLeft ? "" : "\u200E") + card.modelData.label
                color: Theme.colors.appBarForeground
                font.family: Theme.fontFamily
                font.pixelSize: Theme.type.bodyLarge
                font.weight: card.isSelected ? Font.DemiBold : Font.Normal
            }
        }
    }

    Column {
        id: foot
        anchors.bottom: parent.bottom
        width: parent.width

        Rectangle {
            width: parent.width
            height: 1
            color: Theme.colors.dividerColor
        }
        Row {
            x: 16
            topPadding: 12
            bottomPadding: 16
            spacing: 12
            readonly property real buttonWidth: (pickerContent.width - 32 - spacing) / 2

            DialogOutlinedButton {
                objectName: "languagePickerCancel"
                width: parent.buttonWidth
                text: pickerContent.picker ? pickerContent.picker.cancelText : ""
                onClicked: if (pickerContent.picker) pickerContent.picker.cancel()
            }
            PlatformPrimaryButton {
                objectName: "languagePickerSave"
                width: parent.buttonWidth
                text: pickerContent.picker ? pickerContent.picker.saveText : ""
                onClicked: if (pickerContent.picker) pickerContent.picker.save()
            }
        }
    }
}
