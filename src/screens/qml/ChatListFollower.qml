import QtQuick
import QtQuick.Controls.Basic
import Zolvi.Ui
import Zolvi.Screens

// Keeps the chat screen's message list at its end while the user follows it: it jumps there
// when a conversation loads or a message is sent, follows a streamed answer, lets go when the
// user scrolls away, and says when the jump-to-end button is due. A note opens at its top.
Item {
    id: follower

    required property ListView listView
    required property ChatScreenState chat
    // How close to the end (in pixels) still counts as at the end.
    property real nearBottomThreshold: 100
    property bool autoScrollEnabled: true
    property bool showScrollToBottom: false
    // After a load or a jump to the end, rows near the end are still being built and laid out
    // (the heights of rows never built are estimates), so the end moves on by itself for a
    // while: until the user moves the list, it keeps to the end. No time limit: on a busy
    // machine the last rows can take longer to lay out than any limit, and a list let go early
    // stayed short of the end.
    property bool _endPinned: false

    // The user scrolls (drag, flick, wheel, the scroll bar): the end is no longer held.
    function unpinEnd() { _endPinned = false }

    // The list's scroll position against its ends, as the list's own coordinates give them.
    function _minY() { return listView.originY - listView.topMargin }
    function _maxY() { return Math.max(_minY(), listView.originY + listView.contentHeight + listView.bottomMargin - listView.height) }

    function listMoved() {
        // A scroll to the end is under way: its own steps say nothing of where the user is.
        if (followAnimation.running || scrollAnimation.running)
            return
        if (!ChatLayout.inRange(listView.contentY, _minY(), _maxY()))
            return
        const atEnd = ChatLayout.atEnd(listView.contentY, _minY(), _maxY(), nearBottomThreshold)
        if (_userMoves())
            unpinEnd()
        if (!atEnd && _endPinned) {
            autoScrollEnabled = true
            _followStream()
            return
        }
        autoScrollEnabled = atEnd
        showScrollToBottom = !atEnd
        if (chat.autoScrollEnabled !== atEnd)
            chat.autoScrollEnabled = atEnd
    }

    // Brings the end of the list into view; the list's height estimate can still grow while
    // delegates lay out, so up to three attempts run.
    function scrollToBottom() {
        _endPinned = true
        _scrollAttempt(0)
    }
    function _scrollAttempt(n) {
        if (listView.count === 0)
            return
        scrollAnimation.stop()
        followAnimation.stop()
        scrollAnimation.attempt = n
        scrollAnimation.from = listView.contentY
        scrollAnimation.to = _maxY()
        // Far from the end (a conversation just opened, a jump from far up): straight there,
        // so that no bubble on the way is built. Heights of rows never built are estimates, so
        // the end is checked again once the last rows are laid out.
        const far = scrollAnimation.to - listView.contentY > 2 * listView.height
        scrollAnimation.duration = Theme.pageTransitions && !far ? 280 : 0
        scrollAnimation.start()
    }
    // A note opens at its top: the list stops following its end until the user reaches it.
    function _showStart() {
        unpinEnd()
        autoScrollEnabled = false
        Qt.callLater(() => listView.positionViewAtBeginning())
    }
    function _userMoves() {
        return listView.moving || listView.dragging || listView.flicking
            || (listView.ScrollBar.vertical !== null && listView.ScrollBar.vertical.pressed)
    }
    function _followStream() {
        if (!autoScrollEnabled || listView.count === 0)
            return
        Qt.callLater(() => {
            // A jump to the end under way reaches the end by itself; a list the user moves is
            // not taken from under the user (where it came to rest says whether to follow).
            if (!follower.autoScrollEnabled || scrollAnimation.running || follower._userMoves())
                return
            followAnimation.stop()
            followAnimation.from = listView.contentY
            followAnimation.to = follower._maxY()
            followAnimation.duration = Theme.pageTransitions ? 160 : 0
            followAnimation.start()
        })
    }
    function _keepEnd() {
        if (autoScrollEnabled)
            _followStream()
        Qt.callLater(listMoved)
    }

    NumberAnimation {
        id: scrollAnimation
        property int attempt: 0
        target: follower.listView
        property: "contentY"
        easing.type: Easing.OutCubic
        onFinished: {
            if (Math.abs(follower._maxY() - follower.listView.contentY) <= 4)
                follower.listView.contentY = follower._maxY()
            else if (attempt < 2)
                Qt.callLater(() => follower._scrollAttempt(scrollAnimation.attempt + 1))
            follower.listMoved()
        }
    }
    NumberAnimation {
        id: followAnimation
        target: follower.listView
        property: "contentY"
        easing.type: Easing.OutCubic
        // The end may have moved on while it ran.
        onFinished: {
            if (follower.autoScrollEnabled && Math.abs(follower._maxY() - follower.listView.contentY) > 1)
                follower._followStream()
            else
                follower.listMoved()
        }
    }

    Connections {
        target: follower.listView
        function onContentYChanged() { follower.listMoved() }
        // The end moves when the list or the space under it changes size: a streamed piece,
        // the action icons and Continue at a turn's end, an error, a taller input. While the
        // user is at the end it stays in view.
        function onHeightChanged() { follower._keepEnd() }
        function onContentHeightChanged() { follower._keepEnd() }
        function onBottomMarginChanged() { follower._keepEnd() }
        // Rows above the view that get laid out move the start of the content, and with it
        // the end.
        function onOriginYChanged() { follower._keepEnd() }
        function onMovementStarted() { follower.unpinEnd() }
        function onMovementEnded() { follower.listMoved() }
    }
    Connections {
        target: follower.chat
        // A conversation was (re)loaded, or the list grew or a streamed row changed while the
        // user follows the end.
        function onScrollToEndRequested(animated) {
            if (animated) {
                follower._followStream()
            } else {
                // A load or a sent message: the end is shown and followed from now on.
                follower.autoScrollEnabled = true
                Qt.callLater(follower.scrollToBottom)
            }
        }
        function onScrollToStartRequested() { follower._showStart() }
        function onNoteCreated(conversationId, messageId) { follower._showStart() }
    }
}
