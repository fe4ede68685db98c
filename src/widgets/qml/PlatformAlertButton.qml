import QtQuick
import Zolvi.Ui

// The confirming button of destructive confirmations (delete, wipe everything).
PlatformElevatedButton {
    style: ({ background: "#E8E8E8", foreground: "#FF4D6D", border: "#D0D0D0", radius: 20,
              horizontalPadding: 24, verticalPadding: 14, elevation: 0 })
}
