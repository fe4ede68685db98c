import QtQuick
import QtQuick.Controls.Basic
import Zolvi.Ui
import Zolvi.Screens

// One tab's list of the conversations drawer: a row per conversation or note of `model`; the
// arrow keys move between rows and Return opens one.
ListView {
    id: list

    required property ConversationsDrawerState drawer
    // The Favourites tab's rows carry a star.
    property bool starred: false
    // A row asks for its menu; `position` in scene coordinates.
    signal menuRequested(string recordId, string title, point position)

    clip: true
    leftMargin: 12
    rightMargin: 12
    topMargin: 4
    bottomMargin: 4
    boundsBehavior: Flickable.StopAtBounds
    keyNavigationEnabled: true
    activeFocusOnTab: true
    currentIndex: -1
    Accessible.role: Accessible.List

    delegate: ConversationRow {
        width: ListView.view.width - ListView.view.leftMargin - ListView.view.rightMargin
        isCurrent: recordId === list.drawer.currentConversationId
        showStar: list.starred
        focus: ListView.isCurrentItem
        onClicked: list.drawer.select(recordId)
        onMenuRequested: (position) => list.menuRequested(recordId, title, position)
        onStarToggled: list.drawer.toggleFavorite(recordId)
    }

    ScrollBar.vertical: ScrollBar { }
}
