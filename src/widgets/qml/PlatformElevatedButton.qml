import QtQuick
import QtQuick.Templates as T
import Zolvi.Ui

// The raised button of the kit. `style` may set any of: background, foreground, border
// (colours), radius, horizontalPadding, verticalPadding, elevation; what it leaves out takes
// the default look (button colour, bar foreground, button border, radius 20, padding 24 x 14,
// no elevation).
T.Button {
    id: control

    property var style: ({})
    property string iconName

    readonly property color _background: style.background !== undefined ? style.background : Theme.colors.buttonColor
    readonly property color _foreground: style.foreground !== undefined ? style.foreground : Theme.colors.appBarForeground
    readonly property color _border: style.border !== undefined ? style.border : Theme.colors.buttonBorderColor
    readonly property real _radius: style.radius !== undefined ? style.radius : 20
    readonly property real _elevation: !enabled ? 0 : style.elevation !== undefined ? style.elevation : 0

    implicitWidth: Math.max(64, implicitContentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(40, implicitContentHeight + topPadding + bottomPadding)
    horizontalPadding: style.horizontalPadding !== undefined ? style.horizontalPadding : 24
    verticalPadding: style.verticalPadding !== undefined ? style.verticalPadding : 14
    spacing: 8
    hoverEnabled: true
    focusPolicy: Qt.StrongFocus
    opacity: enabled ? 1 : 0.45
    font.family: Theme.fontFamily
    font.pixelSize: 14
    font.weight: Font.Medium

    Accessible.role: Accessible.Button
    Accessible.name: text
    Keys.onReturnPressed: control.clicked()
    Keys.onEnterPressed: control.clicked()

    // The label sits in the middle, also when the button is stretched wider than it.
    contentItem: Item {
        id: content
        readonly property real _iconSpace: control.iconName !== "" ? 18 + control.spacing : 0
        implicitWidth: _iconSpace + labelText.implicitWidth
        implicitHeight: Math.max(control.iconName !== "" ? 18 : 0, labelText.implicitHeight)
        Row {
            anchors.centerIn: parent
            spacing: control.spacing
            KitIcon {
                anchors.verticalCenter: parent.verticalCenter
                visible: control.iconName !== ""
                glyph: control.iconName
                size: 18
                color: control._foreground
            }
            Text {
                id: labelText
                objectName: "buttonLabel"
                anchors.verticalCenter: parent.verticalCenter
                width: Math.min(implicitWidth, content.width - content._iconSpace)
                text: control.text
                font: control.font
                color: control._foreground
                elide: Text.ElideRight
            }
        }
    }

    background: Item {
        implicitHeight: 40
        SoftShadow {
            anchors.fill: parent
            radius: control._radius
            offsetY: control._elevation
            blur: control._elevation * 3
            color: Qt.rgba(0, 0, 0, control._elevation > 0 ? 0.18 : 0)
        }
        Rectangle {
            anchors.fill: parent
            radius: control._radius
            antialiasing: true
            color: control.pressed ? Theme.blend(Theme.alpha(control._foreground, 0.12), control._background)
                                   : control.hovered ? Theme.blend(Theme.alpha(control._foreground, 0.06), control._background)
                                                     : control._background
            border.width: 1
            border.color: control._border
            Behavior on color { ColorAnimation { duration: 120 } }
        }
        FocusRing {
            visible: control.visualFocus
            cornerRadius: control._radius
        }
    }
}
