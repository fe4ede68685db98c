import QtQuick
import Zolvi.Ui

// A model's information: its name, its prices per million tokens (while prices are shown) and
// its description. `info` is what the sheet's state gives for the model.
PlatformAlertDialog {
    id: dialog

    property var info: ({})

    title: info.title || ""
    width: Math.min(parent ? parent.width - 48 : 420, 420)

    function show(modelInfo) {
        info = modelInfo
        open()
    }

    content: Column {
        objectName: "modelInfoContent"
        spacing: 0
        LayoutMirroring.enabled: dialog.rightToLeft
        LayoutMirroring.childrenInherit: true
        Accessible.role: Accessible.Dialog
        Accessible.name: dialog.title

        Repeater {
            model: dialog.info.priceLines || []
            Text {
                required property string modelData
                objectName: "modelInfoPrice"
                width: parent.width
                text: modelData
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignLeft
                color: Theme.colors.appBarForeground
                font.family: Theme.fontFamily
                font.pixelSize: Theme.type.body
                lineHeight: 1.3
            }
        }
        Item {
            width: 1
            height: 8
            visible: (dialog.info.priceLines || []).length > 0
        }
        Text {
            objectName: "modelInfoDescription"
            visible: text !== ""
            width: parent.width
            text: dialog.info.description || ""
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignLeft
            color: Theme.colors.secondaryText
            font.family: Theme.fontFamily
            font.pixelSize: Theme.type.body
            lineHeight: 1.3
        }
    }

    actions: [
        DialogOutlinedButton {
            objectName: "modelInfoClose"
            text: dialog.info.closeText || ""
            onClicked: dialog.close()
        }
    ]
}
