import QtQuick
import Zolvi.Ui

// One small action under a message: a kit glyph (`glyph`) or a tinted SVG asset (`svgAsset`,
// drawn instead when given) at 16 px, grey, or in the primary colour while `highlighted`.
PlatformIconButton {
    id: control

    property string glyph
    property string svgAsset
    signal triggered()

    iconName: svgAsset !== "" ? svgAsset : glyph
    iconSize: 16
    iconColor: highlighted ? Theme.primary : Theme.extra.mutedIcon
    implicitWidth: 28
    implicitHeight: 28
    padding: 6
    onClicked: control.triggered()
}
