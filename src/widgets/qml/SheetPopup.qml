import QtQuick
import QtQuick.Templates as T
import Zolvi.Ui

// A modal sheet rising from the bottom of the window. `done(value)` closes it with a value; a
// tap outside, Escape, or a drag down on its top strip dismisses it. `finished(result)` reports
// the value, or undefined when it was dismissed.
T.Popup {
    id: sheet

    // The sheet's height as a fraction of the window; 0: the content's own height.
    property real heightFactor: 0
    // Without a height factor the sheet keeps a strip of the page visible above it.
    property real maxHeight: parent ? parent.height - 24 : 0
    property real cornerRadius: 20
    // The strip at the top that can be dragged down.
    property real dragAreaHeight: 56
    // Identifies one showing of the sheet for its owner; reported back with the result.
    property int session: 0
    signal finished(var result, int session)

    property var _result: undefined
    property int _closingSession: 0
    property real _slide: 0
    property real _drag: 0

    function done(value) {
        _result = value
        close()
    }

    parent: T.Overlay.overlay
    modal: true
    dim: true
    focus: true
    padding: 0
    closePolicy: T.Popup.CloseOnEscape | T.Popup.CloseOnPressOutside
    // As wide as the chat body at most, centred: on a wide window the rows keep their ends
    // within reach of each other.
    property real maxWidth: 1000
    x: parent ? (parent.width - width) / 2 : 0
    width: parent ? Math.min(parent.width, maxWidth) : 0
    height: heightFactor > 0 ? Math.min(parent.height, parent.height * heightFactor)
                             : Math.min(implicitHeight, maxHeight)
    y: parent ? parent.height - height * _slide + _drag : 0

    onAboutToShow: {
        _result = undefined
        _drag = 0
    }
    onAboutToHide: _closingSession = session
    onClosed: {
        const result = _result
        _result = undefined
        finished(result, _closingSession)
    }

    T.Overlay.modal: Rectangle { color: Qt.rgba(0, 0, 0, Theme.dark ? 0.5 : 0.32) }

    enter: Transition { NumberAnimation { property: "_slide"; from: 0; to: 1; duration: 250; easing.type: Easing.OutCubic } }
    exit: Transition { NumberAnimation { property: "_slide"; from: 1; to: 0; duration: 200; easing.type: Easing.InCubic } }

    // Behind the content: presses that no control takes on the top strip can drag the sheet.
    background: PartlyRoundedRect {
        radius: sheet.cornerRadius
        roundBottom: false
        color: Theme.colors.surfaceColor

        Item {
            width: parent.width
            height: sheet.dragAreaHeight

            DragHandler {
                target: null
                xAxis.enabled: false
                onTranslationChanged: sheet._drag = Math.max(0, translation.y)
                onActiveChanged: {
                    if (active)
                        return
                    if (sheet._drag > sheet.height * 0.25)
                        sheet.close()
                    else
                        sheet._drag = 0
                }
            }
        }
    }
}
