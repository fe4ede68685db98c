import QtQuick
import QtQuick.Shapes
import Zolvi.Ui

// The round control of a downloadable model or voice: delete when installed, download when
// not, a ring of the download's share while it runs. Empty `action`: nothing.
Item {
    id: control

    property string action
    property real progress: 0
    property string name
    property string downloadTooltip
    property string deleteTooltip
    signal download()
    signal remove()

    visible: action !== ""
    implicitWidth: visible ? 40 : 0
    implicitHeight: 40

    Rectangle {
        anchors.fill: parent
        radius: width / 2
        color: Theme.alpha(control.action === "delete" ? Theme.error : Theme.primary, 0.12)
    }
    Shape {
        objectName: "downloadProgress"
        visible: control.action === "progress"
        anchors.centerIn: parent
        width: 22
        height: 22
        ShapePath {
            strokeColor: Theme.primary
            strokeWidth: 3
            fillColor: "transparent"
            capStyle: ShapePath.RoundCap
            PathAngleArc {
                centerX: 11
                centerY: 11
                radiusX: 9
                radiusY: 9
                startAngle: -90
                sweepAngle: 360 * Math.max(0.02, control.progress)
            }
        }
    }
    PlatformIconButton {
        objectName: control.action === "delete" ? "deleteButton" : "downloadButton"
        visible: control.action === "delete" || control.action === "download"
        anchors.centerIn: parent
        iconName: control.action === "delete" ? "delete" : "download"
        iconSize: 18
        iconColor: control.action === "delete" ? Theme.error : Theme.primary
        tooltip: control.action === "delete" ? control.deleteTooltip : control.downloadTooltip
        Accessible.name: tooltip + " " + control.name
        onClicked: control.action === "delete" ? control.remove() : control.download()
    }
}
