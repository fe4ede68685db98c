import QtQuick
import Zolvi.Ui

// A row with a switch: a tap on the row or on the switch (or Space/Enter on the row) emits
// `changed(!value)` once.
PlatformListRow {
    id: tile

    property bool value: false
    signal changed(bool value)

    rowEnabled: false
    tapAction: function() { tile.changed(!tile.value) }
    Accessible.role: Accessible.CheckBox
    Accessible.checkable: true
    Accessible.checked: value

    trailing: PlatformSwitch {
        objectName: "tileSwitch"
        value: tile.value
        focusPolicy: Qt.NoFocus
        activeFocusOnTab: false
        Accessible.name: tile.title
        onChanged: (v) => tile.changed(v)
    }
}
