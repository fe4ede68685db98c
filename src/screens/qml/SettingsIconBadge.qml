import QtQuick
import Zolvi.Ui

// The icon of an overview entry: a rounded square in the accent colour with the glyph in
// near-black over a light accent and in white over a dark one.
Rectangle {
    id: badge

    property string glyph
    // Whether the accent is light enough for a dark glyph (the shell decides).
    property bool darkGlyph: false

    implicitWidth: 30
    implicitHeight: 30
    width: 30
    height: 30
    radius: Theme.radii.badge
    color: Theme.colors.primaryAccent
    anchors.verticalCenter: parent ? parent.verticalCenter : undefined

    KitIcon {
        anchors.centerIn: parent
        glyph: badge.glyph
        size: 20
        color: badge.darkGlyph ? Theme.extra.nearBlack : Theme.extra.onPrimary
    }
}
