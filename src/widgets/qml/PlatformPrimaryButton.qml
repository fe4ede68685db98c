import QtQuick
import Zolvi.Ui

// The affirmative button of dialogs and forms: a fixed look that ignores the theme.
PlatformElevatedButton {
    style: ({ background: "#E8E8E8", foreground: "#0B3D91", border: "#D0D0D0", radius: 20,
              horizontalPadding: 24, verticalPadding: 14, elevation: 0 })
}
