import QtQuick
import QtQuick.Shapes
import Zolvi.Ui

// A provider's logo in a `size` square. While the logo loads a small spinner turns; when it
// cannot be shown (no bundled logo, or it fails to load) a round avatar shows the first letter
// of `displayName` (or of the provider id), or "?".
Rectangle {
    id: icon

    property string providerId
    property real size: 32
    property string displayName

    readonly property url source: Kit.providerIconSource(providerId)
    readonly property bool loading: image.status === Image.Loading
    readonly property bool showsFallback: source.toString() === "" || image.status === Image.Error

    width: size
    height: size
    radius: 6
    color: Theme.colors.surfaceColor

    Accessible.role: Accessible.Graphic
    Accessible.name: displayName !== "" ? displayName : providerId

    Item {
        anchors.fill: parent
        anchors.margins: 2
        clip: true

        Image {
            id: image
            objectName: "providerImage"
            anchors.fill: parent
            visible: !icon.showsFallback
            source: icon.source
            asynchronous: true
            // Logos are tiny; not keeping them in the shared pixmap cache also lets them go
            // with their item.
            cache: false
            fillMode: Image.PreserveAspectCrop
            sourceSize: Qt.size(width, height)
            smooth: true
        }
    }

    Shape {
        id: spinner
        anchors.centerIn: parent
        width: 12
        height: 12
        visible: icon.loading
        ShapePath {
            strokeColor: Theme.colors.secondaryText
            strokeWidth: 1.2
            fillColor: "transparent"
            capStyle: ShapePath.RoundCap
            PathAngleArc { centerX: 6; centerY: 6; radiusX: 5.4; radiusY: 5.4; startAngle: 0; sweepAngle: 270 }
        }
        RotationAnimator on rotation {
            running: spinner.visible
            from: 0
            to: 360
            duration: 900
            loops: Animation.Infinite
        }
    }

    Rectangle {
        objectName: "providerFallback"
        anchors.centerIn: parent
        visible: icon.showsFallback
        width: Math.max(0, 2 * (icon.size / 2 - 1.5))
        height: width
        radius: width / 2
        color: Theme.blend(Theme.alpha(Theme.primary, 0.16), Theme.colors.surfaceColor)

        Text {
            objectName: "providerLetter"
            anchors.centerIn: parent
            text: Kit.providerIconLetter(icon.providerId, icon.displayName)
            color: Theme.primary
            font.family: Theme.fontFamily
            font.pixelSize: 10
            font.bold: true
        }
    }
}
