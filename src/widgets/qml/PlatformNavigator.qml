import QtQuick
import QtQuick.Templates as T
import Zolvi.Ui

// A page stack whose pages slide in from the right over the page underneath, which stays put
// (220 ms, ease-out; back the same way). With animations off pages change at once.
T.StackView {
    id: view

    readonly property int duration: Theme.pageTransitions ? 220 : 0

    pushEnter: Transition {
        XAnimator { from: view.width; to: 0; duration: view.duration; easing.type: Easing.OutCubic }
    }
    pushExit: Transition {
        PauseAnimation { duration: view.duration }
    }
    popEnter: Transition {
        PauseAnimation { duration: view.duration }
    }
    popExit: Transition {
        XAnimator { from: 0; to: view.width; duration: view.duration; easing.type: Easing.InCubic }
    }
    replaceEnter: pushEnter
    replaceExit: pushExit
}
