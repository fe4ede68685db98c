import QtQuick
import Zolvi.Ui

// The search field of the conversations drawer and the model selection sheet: the grey
// decoration with a leading search icon in `iconColor`.
GreyInputDecoration {
    property color iconColor: Theme.colors.hintText

    prefixIcon: "search"
    prefixIconColor: iconColor
}
