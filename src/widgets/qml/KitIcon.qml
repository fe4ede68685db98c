import QtQuick
import QtQuick.Controls.impl
import QtQuick.Shapes
import Zolvi.Ui

// A glyph of the kit drawn in `color` at `size`; any other text is taken as an image URL and
// tinted.
Item {
    id: icon

    property string glyph
    property real size: 20
    property color color: Theme.colors.appBarForeground
    // Closed glyphs (a star) drawn solid.
    property bool filled: false

    readonly property string path: Kit.glyphPath(glyph)

    width: size
    height: size
    implicitWidth: size
    implicitHeight: size
    Accessible.ignored: true
    // A layer gives smooth strokes where the scene graph draws shapes with the GPU; with the
    // software renderer it is what keeps a glyph inside a clipping parent (a scrolled list),
    // which that renderer does not apply to shapes.
    layer.enabled: path !== ""
    layer.samples: GraphicsInfo.api !== GraphicsInfo.Software ? 4 : 0

    Shape {
        visible: icon.path !== ""
        width: 24
        height: 24
        scale: icon.size / 24
        transformOrigin: Item.TopLeft
        antialiasing: true

        ShapePath {
            strokeColor: icon.color
            strokeWidth: 2
            fillColor: icon.filled ? icon.color : "transparent"
            capStyle: ShapePath.RoundCap
            joinStyle: ShapePath.RoundJoin
            PathSvg { path: icon.path }
        }
    }

    Loader {
        anchors.fill: parent
        active: icon.path === "" && icon.glyph !== ""
        sourceComponent: IconImage {
            source: icon.glyph
            sourceSize: Qt.size(icon.size, icon.size)
            color: icon.color
            fillMode: Image.PreserveAspectFit
        }
    }
}
