import QtQuick
import Zolvi.Ui

// The one-line search field of the model selection sheet: the kit's search field filled in the
// theme's shade colour. The icon, hint and text take the side of the reading direction (the
// sheet is a popup, outside the page's mirroring, so it says the direction itself).
SearchInputDecoration {
    property bool rightToLeft: false

    LayoutMirroring.enabled: rightToLeft
    implicitWidth: 240
    fillColor: Theme.colors.shadeColor
}
