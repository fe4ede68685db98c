import QtQuick
import Zolvi.Ui

// A row that opens something: a chevron badge unless a trailing control is given.
PlatformListRow {
    showChevron: trailing === null
    rowEnabled: false
}
