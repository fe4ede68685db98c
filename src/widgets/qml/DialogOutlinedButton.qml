import QtQuick
import Zolvi.Ui

// The secondary button of dialogs: outlined in the button border colour.
PlatformElevatedButton {
    style: ({ background: Theme.colors.buttonColor, foreground: Theme.colors.appBarForeground,
              border: Theme.colors.buttonBorderColor, radius: 20, horizontalPadding: 24,
              verticalPadding: 14, elevation: 0 })
}
