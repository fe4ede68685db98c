import QtQuick

// Watches presses on selectable content without taking them from it: a short, still press is
// a tap, a secondary press reports its position and the selected text, and with
// `enableDoubleTap` a double tap is reported too. Taps are reported 50 ms later, with the
// selection as it is by then (a tap that clears a selection reports none).
Item {
    id: wrapper

    // The content's selected plain text; the content keeps it current.
    property string selectedText
    property bool enableDoubleTap: false
    default property alias content: holder.data

    signal tapped(bool hasSelection)
    signal doubleTapped(bool hasSelection)
    // `position` in window coordinates; `selectedText` null when nothing is selected.
    signal secondaryTapped(point position, var selectedText)

    readonly property bool hasSelection: selectedText !== ""

    property point _pressPosition
    property point _lastPosition
    property double _pressTime: -1

    implicitWidth: holder.childrenRect.width
    implicitHeight: holder.childrenRect.height

    Item {
        id: holder
        anchors.fill: parent
    }

    // Above the content, so that its handlers see every press first; they only watch, and the
    // press goes on to the content (text selection, links).
    Item {
        anchors.fill: parent
        z: 1

        PointHandler {
            acceptedButtons: Qt.LeftButton | Qt.RightButton | Qt.MiddleButton
            // The point is reset when the handler lets go: keep where it was last seen.
            onPointChanged: if (active) wrapper._lastPosition = point.scenePosition
            onActiveChanged: {
                if (active) {
                    if (point.pressedButtons === Qt.RightButton) {
                        wrapper._pressTime = -1
                        wrapper.secondaryTapped(point.scenePosition, wrapper.hasSelection ? wrapper.selectedText : null)
                        return
                    }
                    wrapper._pressPosition = point.scenePosition
                    wrapper._lastPosition = point.scenePosition
                    wrapper._pressTime = Date.now()
                    return
                }
                if (wrapper._pressTime < 0)
                    return
                const elapsed = Math.floor(Date.now() - wrapper._pressTime)
                const dx = wrapper._lastPosition.x - wrapper._pressPosition.x
                const dy = wrapper._lastPosition.y - wrapper._pressPosition.y
                wrapper._pressTime = -1
                if (elapsed < 300 && Math.sqrt(dx * dx + dy * dy) < 20)
                    tapDelay.restart()
            }
        }

        TapHandler {
            enabled: wrapper.enableDoubleTap
            acceptedButtons: Qt.LeftButton
            grabPermissions: PointerHandler.ApprovesTakeOverByAnything
            onDoubleTapped: doubleTapDelay.restart()
        }
    }

    Timer {
        id: tapDelay
        interval: 50
        onTriggered: if (wrapper.visible) wrapper.tapped(wrapper.hasSelection)
    }
    Timer {
        id: doubleTapDelay
        interval: 50
        onTriggered: if (wrapper.visible) wrapper.doubleTapped(wrapper.hasSelection)
    }
}
