import QtQuick
import Zolvi.Ui
import Zolvi.Screens

// The frame of the voice pickers: a settings page, sheet-style when embedded. Its back button
// is the settings screen's back action when there is one, else, as a page of its own, the page
// stack's; embedded, a close button runs the back action or closes the page or sheet.
PlatformSettingsPageScaffold {
    id: frame

    // The picker's state (a VoicePageBase): its texts, back action and embedding.
    property var picker: null
    readonly property bool _embedded: picker ? picker.embedded : false
    readonly property bool _hasBack: picker ? picker.hasBack : false
    readonly property var _texts: picker ? picker.texts : ({})
    property bool rightToLeft: false
    signal closeRequested()

    asSheet: _embedded
    LayoutMirroring.enabled: rightToLeft
    LayoutMirroring.childrenInherit: true

    // The page stack this page was pushed onto (voice chat's), if any.
    property Item _stack: null
    readonly property bool _canPop: _stack !== null && _stack.depth > 1 && _stack.currentItem === frame
    Component.onCompleted: _stack = Kit.enclosingStackView(frame)
    leading: _hasBack || (!_embedded && _canPop) ? backButton : null
    actions: _embedded ? [closeButton] : []

    PlatformIconButton {
        id: backButton
        objectName: "backButton"
        visible: frame.leading === backButton
        iconName: frame.rightToLeft ? "chevron-right" : "chevron-left"
        tooltip: frame._texts.backTooltip || ""
        onClicked: frame.close()
    }
    PlatformIconButton {
        id: closeButton
        objectName: "closeButton"
        visible: frame._embedded
        iconName: "close-circle"
        tooltip: frame._texts.closeTooltip || ""
        onClicked: frame.close()
    }

    function close() {
        if (frame._hasBack) {
            frame.picker.goBack()
            return
        }
        if (frame._canPop)
            frame._stack.pop()
        frame.closeRequested()
    }
}
