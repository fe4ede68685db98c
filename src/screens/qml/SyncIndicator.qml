import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Shapes
import QtQuick.Templates as T
import Zolvi.Ui
import Zolvi.Screens

// The cloud sync icon of the chat screen's app bar. Takes no room while it is not shown.
T.AbstractButton {
    id: indicator

    property SyncIndicatorState syncState: null

    readonly property string status: syncState ? syncState.status : "disabled"
    readonly property bool shown: syncState !== null && syncState.shown

    visible: shown
    implicitWidth: shown ? 40 : 0
    implicitHeight: 40
    hoverEnabled: true
    focusPolicy: shown && syncState.tappable ? Qt.StrongFocus : Qt.NoFocus

    Accessible.role: Accessible.Button
    Accessible.name: syncState ? syncState.tooltip : ""
    Keys.onReturnPressed: indicator.clicked()
    Keys.onEnterPressed: indicator.clicked()

    onClicked: if (syncState) syncState.tap()
    onHoveredChanged: if (hovered && syncState) syncState.refreshTooltip()

    ToolTip.visible: hovered && syncState !== null && syncState.tooltip !== "" && Window.window !== null
    ToolTip.text: syncState ? syncState.tooltip : ""
    ToolTip.delay: 500

    background: Rectangle {
        radius: width / 2
        color: indicator.syncState && indicator.syncState.tappable
               ? (indicator.pressed ? Theme.alpha(Theme.colors.appBarForeground, 0.10)
                  : indicator.hovered ? Theme.alpha(Theme.colors.appBarForeground, 0.06) : "transparent")
               : "transparent"
        FocusRing {
            visible: indicator.visualFocus
            cornerRadius: width / 2
        }
    }

    contentItem: Item {
        KitIcon {
            objectName: "syncIcon"
            anchors.centerIn: parent
            visible: indicator.status !== "syncing"
            size: 20
            glyph: indicator.status === "idle" ? "cloud-check" : "cloud-off"
            color: indicator.status === "idle" ? Theme.extra.success
                 : indicator.status === "error" ? Theme.extra.danger
                 : Theme.colors.hintText
        }
        Shape {
            id: spinner
            objectName: "syncSpinner"
            anchors.centerIn: parent
            visible: indicator.status === "syncing"
            width: 20
            height: 20
            ShapePath {
                strokeColor: Theme.colors.primaryAccent
                strokeWidth: 2
                fillColor: "transparent"
                capStyle: ShapePath.RoundCap
                PathAngleArc { centerX: 10; centerY: 10; radiusX: 9; radiusY: 9; startAngle: 0; sweepAngle: 270 }
            }
            RotationAnimator on rotation {
                running: spinner.visible
                from: 0
                to: 360
                duration: 900
                loops: Animation.Infinite
            }
        }
    }
}
