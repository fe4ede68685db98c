import QtQuick
import Qt5Compat.GraphicalEffects
import Zolvi.Ui

// What lies behind the pane in `source`, blurred, under `tint`. The blur needs a scene graph
// that runs shaders; with the software renderer the pane shows the tint alone.
Item {
    id: pane

    property Item source: null
    property real sigma: 10
    property color tint: "transparent"
    property real radius: 0
    property bool roundBottom: true
    // The pane's area in `source` coordinates; when empty it is worked out from the pane's
    // position (set it where the pane moves or scales while it is shown).
    property rect sourceArea: Qt.rect(0, 0, 0, 0)

    readonly property bool effectsAvailable: GraphicsInfo.api !== GraphicsInfo.Software
                                             && GraphicsInfo.api !== GraphicsInfo.Unknown
    readonly property bool blurring: effectsAvailable && source !== null && visible && width > 0 && height > 0
    readonly property int margin: Math.ceil(sigma * 2.5)

    function areaInSource() {
        if (sourceArea.width > 0 && sourceArea.height > 0)
            return sourceArea
        // Position dependencies, so the area follows the pane.
        void (pane.x + pane.y + pane.width + pane.height)
        const p = pane.mapToItem(pane.source, 0, 0)
        return Qt.rect(p.x, p.y, pane.width, pane.height)
    }

    Loader {
        anchors.fill: parent
        active: pane.blurring
        sourceComponent: Item {
            id: frame
            // The pane's area with a margin for the blur's reach, kept inside the source (the
            // blur repeats the edge pixels beyond it).
            readonly property rect area: pane.areaInSource()
            readonly property real grabLeft: Math.max(0, area.x - pane.margin)
            readonly property real grabTop: Math.max(0, area.y - pane.margin)
            readonly property real grabRight: Math.min(pane.source.width, area.x + area.width + pane.margin)
            readonly property real grabBottom: Math.min(pane.source.height, area.y + area.height + pane.margin)

            ShaderEffectSource {
                id: grab
                visible: false
                sourceItem: pane.source
                live: true
                recursive: false
                width: Math.max(1, frame.grabRight - frame.grabLeft)
                height: Math.max(1, frame.grabBottom - frame.grabTop)
                sourceRect: Qt.rect(frame.grabLeft, frame.grabTop, width, height)
                // Blurred at half resolution: the same look for a quarter of the work.
                textureSize: Qt.size(Math.ceil(width / 2), Math.ceil(height / 2))
            }

            Item {
                anchors.fill: parent
                clip: true
                layer.enabled: pane.radius > 0
                layer.effect: OpacityMask {
                    maskSource: mask
                }

                GaussianBlur {
                    objectName: "frostedBlur"
                    x: frame.grabLeft - frame.area.x
                    y: frame.grabTop - frame.area.y
                    width: grab.width / 2
                    height: grab.height / 2
                    scale: 2
                    transformOrigin: Item.TopLeft
                    source: grab
                    deviation: pane.sigma / 2
                    radius: Math.ceil(pane.sigma)
                    samples: 1 + 2 * radius
                }
            }

            PartlyRoundedRect {
                id: mask
                anchors.fill: parent
                visible: false
                radius: pane.radius
                roundBottom: pane.roundBottom
                color: "black"
            }
        }
    }

    PartlyRoundedRect {
        anchors.fill: parent
        radius: pane.radius
        roundBottom: pane.roundBottom
        color: pane.tint
    }
}
