import QtQuick
import Zolvi.Ui

// The forward chevron of page bars.
KitIcon {
    glyph: "chevron-right"
    size: 24
    color: Theme.colors.appBarForeground
}
