import QtQuick
import QtQuick.Templates as T
import Zolvi.Ui

// A compact drop-down of the model selection sheet: the chosen option's label and a chevron;
// a tap opens the kit's menu with `options` ({ value, label }) and reports the choice as
// `chosen(value)`. While disabled it shows `disabledHint` instead.
T.AbstractButton {
    id: drop

    property var options: []
    property var value
    property string disabledHint
    property PlatformMenu menu: null
    signal chosen(var value)

    readonly property string currentLabel: {
        for (let i = 0; i < options.length; ++i)
            if (options[i].value === value)
                return options[i].label
        return options.length > 0 ? options[0].label : ""
    }

    implicitWidth: row.implicitWidth + leftPadding + rightPadding
    implicitHeight: Math.max(28, row.implicitHeight + topPadding + bottomPadding)
    leftPadding: 10
    rightPadding: 6
    topPadding: 4
    bottomPadding: 4
    hoverEnabled: enabled
    focusPolicy: Qt.StrongFocus

    Accessible.role: Accessible.ComboBox
    Accessible.name: enabled || disabledHint === "" ? currentLabel : disabledHint
    Keys.onReturnPressed: drop.clicked()
    Keys.onEnterPressed: drop.clicked()
    Keys.onSpacePressed: drop.clicked()

    onClicked: {
        if (!menu)
            return
        const items = options.map((o) => ({ value: o.value, label: o.label }))
        _waiting = true
        menu.showAt(drop, items, "")
    }

    Connections {
        target: drop.menu
        enabled: drop.menu !== null && drop._waiting
        function onFinished(value) {
            drop._waiting = false
            if (value !== null && value !== undefined)
                drop.chosen(value)
        }
    }
    property bool _waiting: false

    background: Rectangle {
        radius: Theme.radii.medium
        color: drop.pressed ? Theme.alpha(Theme.colors.appBarForeground, 0.08)
             : drop.hovered ? Theme.alpha(Theme.colors.appBarForeground, 0.05) : "transparent"
        border.width: 1
        border.color: Theme.colors.dividerColor
        FocusRing {
            visible: drop.visualFocus
            cornerRadius: 8
        }
    }

    contentItem: Row {
        id: row
        spacing: 4
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: drop.enabled || drop.disabledHint === "" ? drop.currentLabel : drop.disabledHint
            color: drop.enabled ? Theme.colors.appBarForeground : Theme.colors.hintText
            font.family: Theme.fontFamily
            font.pixelSize: Theme.type.caption
        }
        KitIcon {
            anchors.verticalCenter: parent.verticalCenter
            glyph: "chevron-right"
            rotation: 90
            size: 14
            color: drop.enabled ? Theme.colors.secondaryText : Theme.colors.hintText
        }
    }
}
