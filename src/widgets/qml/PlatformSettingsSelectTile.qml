import QtQuick
import Zolvi.Ui

// A row that shows the current choice under its name and opens the choices on a tap.
PlatformSettingsNavTile {
    property string value

    subtitle: value.trim() !== "" ? value : ""
    dense: false
}
