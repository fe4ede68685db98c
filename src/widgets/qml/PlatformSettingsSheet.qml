import QtQuick
import Zolvi.Ui

// A settings page (or any content) in a modal sheet. The content comes from `contentComponent`;
// a `sheet` property on it receives this sheet, whose `done(value)` closes it with a value.
// `heightFactor` makes the content take that fraction of the window's height.
SheetPopup {
    id: sheet

    property Component contentComponent

    cornerRadius: 20
    implicitHeight: loader.item ? loader.item.implicitHeight : 0

    contentItem: Item {
        clip: true
        Loader {
            id: loader
            anchors.fill: parent
            active: sheet.visible
            sourceComponent: sheet.contentComponent
            onLoaded: {
                if ("sheet" in item)
                    item.sheet = sheet
            }
        }
    }
}
