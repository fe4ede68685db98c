import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import Zolvi.Ui

// A filled round button with one glyph, as the dictation bar and status row draw them.
T.Button {
    id: control

    property real diameter: 44
    property color fill: "#EBF1FA"
    property string glyph
    property color glyphColor: "black"
    property string tooltip

    implicitWidth: diameter
    implicitHeight: diameter
    hoverEnabled: true
    focusPolicy: Qt.StrongFocus
    Accessible.role: Accessible.Button
    Accessible.name: tooltip
    Keys.onReturnPressed: clicked()
    Keys.onEnterPressed: clicked()
    ToolTip.visible: hovered && tooltip !== ""
    ToolTip.text: tooltip
    ToolTip.delay: 600

    contentItem: Item {
        KitIcon {
            anchors.centerIn: parent
            glyph: control.glyph
            size: control.diameter / 2
            color: control.glyphColor
        }
    }
    background: Rectangle {
        radius: width / 2
        color: control.fill
        opacity: control.pressed ? 0.8 : 1
        FocusRing {
            visible: control.visualFocus
            cornerRadius: width / 2
        }
    }
}
