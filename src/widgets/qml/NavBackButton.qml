import QtQuick
import Zolvi.Ui

// Closes the current page of the nearest page stack; the first page stays.
PlatformIconButton {
    id: button

    iconName: LayoutMirroring.enabled ? "chevron-right" : "chevron-left"
    iconColor: Theme.colors.appBarForeground
    text: "Back"

    onClicked: {
        const stack = Kit.enclosingStackView(button)
        if (stack && stack.depth > 1)
            stack.pop()
    }
}
