import QtQuick
import Zolvi.Ui

// The round chevron at the end of settings rows that open something.
Rectangle {
    property bool active: true

    implicitWidth: 28
    implicitHeight: 28
    width: 28
    height: 28
    radius: 14
    antialiasing: true
    color: Theme.blend(Theme.alpha(Theme.colors.secondaryText, Theme.dark && active ? 0.12 : 0.05),
                       Theme.colors.surfaceColor)
    border.width: 1
    border.color: Theme.alpha(Theme.colors.dividerColor, Theme.dark ? 0.45 : 0.72)

    KitIcon {
        anchors.centerIn: parent
        // Points to the end of the row, which a right-to-left layout puts on the left.
        glyph: parent.LayoutMirroring.enabled ? "chevron-left" : "chevron-right"
        size: 18
        color: Theme.alpha(Theme.colors.secondaryText, parent.active ? 0.96 : 0.66)
    }
}
