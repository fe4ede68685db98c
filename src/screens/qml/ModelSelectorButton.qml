import QtQuick
import QtQuick.Templates as T
import Zolvi.Ui
import Zolvi.Screens

// The pill of the message input that shows the selected model (its provider's icon and name)
// and opens the model selection sheet. A name too long for the room it gets loses its start
// behind "…". The button is as wide as its content unless its owner gives it less.
T.AbstractButton {
    id: button

    property ModelSelectorButtonState selector: null
    // The sheet opens in the window's overlay, outside this item's mirroring.
    property bool rightToLeft: false
    readonly property alias sheet: sheet

    readonly property font labelFont: Qt.font({ family: Theme.fontFamily, pixelSize: Theme.type.body })
    readonly property bool iconShown: selector !== null && selector.showIcon
    readonly property string fullLabel: selector ? selector.label : ""
    readonly property real _iconSpace: iconShown ? 20 + 8 : 0
    // The label's room: what the button gives it, never more than the whole name needs.
    readonly property real _labelWidth: Math.max(0, Math.min(fullMetrics.advanceWidth + 2,
                                                             availableWidth - _iconSpace))
    readonly property var _fit: selector ? selector.fitLabel(fullLabel, labelFont, _labelWidth)
                                         : ({ text: "", alignRight: false })

    implicitWidth: implicitContentWidth + leftPadding + rightPadding
    implicitHeight: Math.max(36, implicitContentHeight + topPadding + bottomPadding)
    leftPadding: 12
    rightPadding: 12
    topPadding: 8
    bottomPadding: 8
    hoverEnabled: true
    focusPolicy: Qt.StrongFocus
    font: labelFont

    Accessible.role: Accessible.Button
    Accessible.name: fullLabel
    Keys.onReturnPressed: button.clicked()
    Keys.onEnterPressed: button.clicked()

    onClicked: openSheet()

    function openSheet() {
        if (!selector || !selector.canOpen || sheet.opened)
            return
        if (sheet.sheetState)
            sheet.sheetState.destroy()
        sheet.sheetState = selector.createSheet(sheet)
        sheet.open()
    }

    TextMetrics {
        id: fullMetrics
        font: button.labelFont
        text: button.fullLabel
    }

    background: Rectangle {
        radius: Theme.radii.large
        color: button.pressed ? Theme.alpha(Theme.colors.appBarForeground, 0.08)
             : button.hovered ? Theme.alpha(Theme.colors.appBarForeground, 0.04) : "transparent"
        border.width: 1
        border.color: button.selector && button.selector.status === "ready" ? Theme.colors.buttonBorderColor
                                                                          : Theme.colors.dividerColor
        FocusRing {
            visible: button.visualFocus
            cornerRadius: 24
        }
    }

    contentItem: Item {
        implicitWidth: button._iconSpace + fullMetrics.advanceWidth + 2
        implicitHeight: Math.max(20, labelText.implicitHeight)

        ProviderIcon {
            id: icon
            objectName: "selectorProviderIcon"
            visible: button.iconShown
            anchors.left: parent.left
            anchors.verticalCenter: parent.verticalCenter
            size: 20
            providerId: button.selector ? button.selector.providerId : ""
            displayName: button.fullLabel
        }
        Text {
            id: labelText
            objectName: "selectorLabel"
            anchors.left: parent.left
            anchors.leftMargin: button._iconSpace
            width: button._labelWidth
            anchors.verticalCenter: parent.verticalCenter
            text: button._fit.text
            horizontalAlignment: button._fit.alignRight ? Text.AlignRight : Text.AlignHCenter
            wrapMode: Text.NoWrap
            clip: true
            color: Theme.colors.appBarForeground
            font: button.labelFont
        }
    }

    ModelSelectionSheet {
        id: sheet
        objectName: "modelSelectionSheet"
        rightToLeft: button.rightToLeft
    }
}
