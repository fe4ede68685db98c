import QtQuick
import Zolvi.Ui

// The level orb of voice output and dictation: a ball of four moving colour points, its look,
// size and speed from Kit.audioBallLook. Painted on a canvas (no shader effects), in a layer of
// its own; the glow is a few translucent rings around the ball.
Item {
    id: ball

    property real level: 0
    property bool muted: false
    property bool speechActive: false
    property bool speaking: false
    property bool runtimeReady: false
    property bool listening: false
    property bool offline: false

    readonly property var look: Kit.audioBallLook(level, muted, speechActive, speaking, runtimeReady, listening, offline)
    // One turn of the animation, 0 .. 1.
    property real phase: 0

    implicitWidth: 120
    implicitHeight: 120
    layer.enabled: true
    Accessible.ignored: true

    NumberAnimation on phase {
        from: 0
        to: 1
        duration: ball.look.periodMs
        loops: Animation.Infinite
        running: ball.visible
    }

    onPhaseChanged: canvas.requestPaint()
    onLookChanged: canvas.requestPaint()

    Canvas {
        id: canvas
        anchors.fill: parent
        renderStrategy: Canvas.Immediate

        onPaint: {
            const ctx = getContext("2d")
            ctx.reset()
            const side = Math.min(width, height)
            const look = ball.look
            const glowRoom = look.glow === undefined ? 0 : Math.min(side * 0.15, 5 * look.glowFactor)
            const r = Math.max(1, Math.min(side / 2 - glowRoom, 60 * look.diameterScale * side / 120))
            const cx = width / 2
            const cy = height / 2
            if (look.glow !== undefined) {
                for (let i = 3; i >= 1; --i) {
                    ctx.beginPath()
                    ctx.fillStyle = Qt.rgba(look.glow.r, look.glow.g, look.glow.b, look.glow.a / (i + 1))
                    ctx.arc(cx, cy, r + glowRoom * i / 3, 0, 2 * Math.PI)
                    ctx.fill()
                }
            }
            ctx.save()
            ctx.globalAlpha = look.opacity
            ctx.beginPath()
            ctx.arc(cx, cy, r, 0, 2 * Math.PI)
            ctx.clip()
            const c = look.colours
            ctx.fillStyle = c[1]
            ctx.fillRect(cx - r, cy - r, 2 * r, 2 * r)
            const t = 2 * Math.PI * ball.phase
            const points = [
                [0.2 + 0.3 * Math.sin(t), 0.3 + 0.2 * Math.cos(t)],
                [0.8 + 0.2 * Math.sin(t + Math.PI / 2), 0.2 + 0.3 * Math.cos(t + Math.PI / 2)],
                [0.7 + 0.3 * Math.sin(t + Math.PI), 0.8 + 0.2 * Math.cos(t + Math.PI)],
                [0.3 + 0.2 * Math.sin(t + 3 * Math.PI / 2), 0.7 + 0.3 * Math.cos(t + 3 * Math.PI / 2)]]
            for (let i = 0; i < 4; ++i) {
                const px = cx - r + points[i][0] * 2 * r
                const py = cy - r + points[i][1] * 2 * r
                const g = ctx.createRadialGradient(px, py, 0, px, py, r * 1.2)
                g.addColorStop(0, c[i])
                g.addColorStop(1, Qt.rgba(c[i].r, c[i].g, c[i].b, 0))
                ctx.fillStyle = g
                ctx.fillRect(cx - r, cy - r, 2 * r, 2 * r)
            }
            ctx.restore()
        }
    }
}
