import QtQuick
import Zolvi.Ui

// A line that tells the user about stored settings: red for a failure, amber for a notice.
// Hidden while its text is empty.
Text {
    property bool isError: true

    visible: text !== ""
    wrapMode: Text.Wrap
    horizontalAlignment: Text.AlignLeft
    color: isError ? Theme.error : Theme.extra.warningText
    font.family: Theme.fontFamily
    font.pixelSize: Theme.type.body
    Accessible.role: Accessible.AlertMessage
    Accessible.name: text
}
