import QtQuick
import Zolvi.Ui

// The back chevron of page bars.
KitIcon {
    glyph: "chevron-left"
    size: 24
    color: Theme.colors.appBarForeground
}
