import QtQuick
import QtQuick.Window
import Zolvi.Ui

// The context menu of the application. Place one in a screen and call
//   menu.show(items, { position, title, usePopupOverride })   or   menu.showAt(button, items, title)
// `items` are { value, label, icon, iconFilled, isDestructive, enabled } actions and { divider: true }
// separators. `finished(value)` reports the chosen action's value, or null when the menu was
// dismissed. The form (anchored popup or bottom sheet) follows `usePopupMenus`, which the
// owner hands in from the `use_popup_menus` setting (Kit.usePopupMenus turns the stored text
// into it), or, when the owner sets `formReader`, what that reads each time the menu opens;
// `usePopupOverride` decides it for one call. `position` is in scene coordinates.
// When the menu closes, the keyboard focus goes back to the control that had it before (the
// message field, the button that opened the menu), unless the chosen action moved it on.
Item {
    id: menu

    property bool usePopupMenus: true
    // A function(then) that reads the setting and calls then(usePopup); null: usePopupMenus.
    property var formReader: null
    readonly property bool isOpen: popupForm.visible || sheetForm.visible
    signal finished(var value)
    // The menu is on screen (after its opening transition).
    signal opened()

    // The showing whose result is awaited; 0 when none is.
    property int _pending: 0
    property int _sessions: 0
    // The item that had the keyboard focus when the menu opened.
    property Item _focusBefore: null
    property int _focusBeforeReason: Qt.OtherFocusReason

    LoggingCategory {
        id: log
        name: "zolvi"
    }

    function show(items, options) {
        const opts = options || {}
        if (opts.usePopupOverride !== undefined && opts.usePopupOverride !== null)
            _show(items, opts, opts.usePopupOverride === true)
        else
            _withForm(usePopup => _show(items, opts, usePopup))
    }

    function showAt(anchorItem, items, title) {
        _withForm(usePopup => {
            console.debug(log, "[PlatformMenu] showAtWidget usePopup=" + usePopup + ", platform=linux")
            if (!usePopup || !anchorItem || !anchorItem.Window.window) {
                show(items, { title: title, usePopupOverride: usePopup })
                return
            }
            const anchor = anchorItem.mapToItem(null, anchorItem.width / 2, anchorItem.height)
            show(items, { title: title, position: anchor, usePopupOverride: true })
        })
    }

    function _withForm(then) {
        if (formReader)
            formReader(then)
        else
            then(usePopupMenus)
    }

    function _show(items, opts, usePopup) {
        console.debug(log, "[PlatformMenu] usePopup=" + usePopup + ", platform=linux")
        _open(items, usePopup, opts.position, opts.title)
    }

    // Closes an open menu as dismissed.
    function dismiss() {
        popupForm.close()
        sheetForm.close()
    }

    function _open(items, usePopup, position, title) {
        if (_pending !== 0) {
            // A menu still open is dismissed by the new one, which gives the focus back in its place.
            const focusBefore = _focusBefore
            _pending = 0
            dismiss()
            finished(null)
            _focusBefore = focusBefore
        } else {
            _focusBefore = menu.Window.activeFocusItem
            // Controls know how they got the focus (a Tab shows their focus ring).
            _focusBeforeReason = _focusBefore && _focusBefore.focusReason !== undefined
                                 ? _focusBefore.focusReason : Qt.OtherFocusReason
        }
        _pending = ++_sessions
        popupForm.session = _pending
        sheetForm.session = _pending
        if (usePopup) {
            const holder = menu.parent
            const centre = holder && menu.Window.window
                           ? holder.mapToItem(null, holder.width / 2, holder.height / 2) : undefined
            popupForm.backdropSource = Kit.sceneRoot(menu)
            popupForm.present(items, position, title, centre, Qt.size(Screen.width, Screen.height))
        } else {
            sheetForm.present(items, title)
        }
    }

    function _complete(value, session) {
        if (session !== _pending)
            return
        _pending = 0
        finished(value === undefined ? null : value)
        _restoreFocus()
    }

    // A closed popup leaves the focus on the window's content item, where Tab starts over; an
    // action that opened a dialog or an editor has moved it on and keeps it.
    function _restoreFocus() {
        const target = _focusBefore
        _focusBefore = null
        const window = menu.Window.window
        if (!target || !window || !target.visible || !target.enabled)
            return
        // Still on the window's content item or another item that holds the target: no control.
        const now = window.activeFocusItem
        let holder = target
        while (now !== null && holder !== null && holder !== now)
            holder = holder.parent
        if (now !== null && holder === null)
            return
        target.forceActiveFocus(_focusBeforeReason)
    }

    PlatformMenuPopup {
        id: popupForm
        objectName: "menuPopup"
        onFinished: (value, session) => menu._complete(value, session)
        onOpened: menu.opened()
    }

    PlatformMenuSheet {
        id: sheetForm
        objectName: "menuSheet"
        onFinished: (value, session) => menu._complete(value, session)
        onOpened: menu.opened()
    }
}
