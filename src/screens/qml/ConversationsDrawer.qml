import QtQuick
import QtQuick.Templates as T
import Zolvi.Ui
import Zolvi.Screens

// The conversations drawer: full width over the chat screen. A title bar (settings, the
// workspace's name opening the workspace sheet, close), and four tabs listing the workspace's
// conversations and notes: Recent, Favourites, Search and Folders. Rows open their
// conversation; their menu favours, renames, deletes or moves them. It draws `drawer` (the
// state) and forwards every action to it; the chat state opens and closes it.
T.Drawer {
    id: root

    required property ConversationsDrawerState drawer
    required property ChatScreenState chat
    property bool rightToLeft: false
    readonly property var texts: drawer.texts
    signal snackbarRequested(string text)

    // The row whose menu or dialog is open.
    property string _rowId
    property string _rowTitle

    edge: rightToLeft ? Qt.RightEdge : Qt.LeftEdge
    width: parent ? parent.width : 0
    height: parent ? parent.height : 0
    modal: true
    dim: false
    // Takes the keyboard when it opens (Escape closes it).
    focus: true
    padding: 0

    // A template drawer without transitions never moves in.
    enter: Transition { NumberAnimation { property: "position"; to: 1.0; duration: Theme.pageTransitions ? 250 : 0; easing.type: Easing.OutCubic } }
    exit: Transition { NumberAnimation { property: "position"; to: 0.0; duration: Theme.pageTransitions ? 200 : 0; easing.type: Easing.InCubic } }

    onAboutToShow: drawer.opened()
    onOpened: chat.drawerOpen = true
    onClosed: chat.drawerOpen = false

    Connections {
        target: root.chat
        // After the next frame, as the settings sheet's closing leaves the window.
        function onDrawerOpenRequested() { Qt.callLater(root.open) }
        function onDrawerCloseRequested() { root.close() }
        function onOverlaysDismissRequested() { root.close() }
    }

    background: Rectangle { color: Theme.colors.scaffoldBackground }

    contentItem: FocusScope {
        LayoutMirroring.enabled: root.rightToLeft
        LayoutMirroring.childrenInherit: true
        Keys.onEscapePressed: root.close()

        Item {
            id: titleBar
            objectName: "drawerTitleBar"
            width: parent.width
            height: 56

            PlatformIconButton {
                objectName: "drawerSettingsButton"
                anchors.left: parent.left
                anchors.leftMargin: 8
                anchors.verticalCenter: parent.verticalCenter
                iconName: "settings"
                tooltip: root.texts.settingsTitle
                onClicked: {
                    root.drawer.openSettings()
                    root.close()
                }
            }
            T.AbstractButton {
                id: workspaceTitle
                objectName: "workspaceTitleButton"
                visible: root.drawer.workspaceTitle !== ""
                anchors.centerIn: parent
                width: Math.min(implicitWidth, parent.width - 2 * 64)
                implicitWidth: titleRow.implicitWidth + 16
                height: 40
                hoverEnabled: true
                focusPolicy: Qt.StrongFocus
                Accessible.role: Accessible.Button
                Accessible.name: root.drawer.workspaceTitle
                Keys.onReturnPressed: workspaceTitle.clicked()
                onClicked: workspaceSheet.open()
                background: Rectangle {
                    radius: 8
                    color: workspaceTitle.hovered ? Theme.alpha(Theme.colors.appBarForeground, 0.05) : "transparent"
                    FocusRing {
                        visible: workspaceTitle.visualFocus
                        cornerRadius: 8
                    }
                }
                contentItem: Row {
                    id: titleRow
                    spacing: 6
                    leftPadding: 8
                    Text {
                        objectName: "drawerWorkspaceTitle"
                        anchors.verticalCenter: parent.verticalCenter
                        width: Math.min(implicitWidth, workspaceTitle.width - 8 - 6 - 18 - 8)
                        text: root.drawer.workspaceTitle
                        elide: Text.ElideRight
                        color: Theme.colors.appBarForeground
                        font.family: Theme.fontFamily
                        font.pixelSize: 14
                    }
                    KitIcon {
                        anchors.verticalCenter: parent.verticalCenter
                        glyph: "arrow-drop-down"
                        filled: true
                        size: 18
                        color: Theme.colors.appBarForeground
                    }
                }
            }
            PlatformIconButton {
                objectName: "drawerCloseButton"
                anchors.right: parent.right
                anchors.rightMargin: 8
                anchors.verticalCenter: parent.verticalCenter
                iconName: root.rightToLeft ? "chevron-left" : "chevron-right"
                tooltip: root.texts.closeTooltip
                onClicked: root.close()
            }
        }

        Rectangle {
            id: divider
            anchors.top: titleBar.bottom
            width: parent.width
            height: 1
            color: Theme.colors.dividerColor
        }

        DrawerTabBar {
            id: tabs
            objectName: "drawerTabs"
            anchors.top: divider.bottom
            width: parent.width
            currentIndex: root.drawer.currentTab
            showLabels: root.drawer.showLabels
            tabs: [
                { icon: "clock", label: root.texts.recentTab },
                { icon: "star", label: root.texts.favoritesTab },
                { icon: "search", label: root.texts.searchTab },
                { icon: "folder", label: root.texts.foldersTab }
            ]
            onTabChosen: (index) => root.drawer.currentTab = index
        }

        MaxContentWidth {
            id: pages
            anchors.top: tabs.bottom
            anchors.bottom: parent.bottom
            width: parent.width
            maxWidth: 1000

            Item {
                anchors.fill: parent

                ConversationList {
                    objectName: "recentList"
                    anchors.fill: parent
                    visible: root.drawer.currentTab === 0
                    drawer: root.drawer
                    model: root.drawer.recent
                    onMenuRequested: (id, title, position) => root.showRowMenu(id, title, position)
                }
                ConversationList {
                    objectName: "favoritesList"
                    anchors.fill: parent
                    visible: root.drawer.currentTab === 1
                    drawer: root.drawer
                    starred: true
                    model: root.drawer.favorites
                    onMenuRequested: (id, title, position) => root.showRowMenu(id, title, position)
                }
                Item {
                    anchors.fill: parent
                    visible: root.drawer.currentTab === 2
                    onVisibleChanged: if (visible) searchField.forceActiveFocus()
                    SearchInputDecoration {
                        id: searchField
                        objectName: "drawerSearchField"
                        anchors.left: parent.left
                        anchors.right: parent.right
                        anchors.top: parent.top
                        anchors.margins: 8
                        fillColor: Theme.colors.shadeColor
                        hintText: root.texts.searchHint
                        hintStyle: ({ color: Theme.colors.hintText })
                        text: root.drawer.searchQuery
                        onTextEdited: root.drawer.searchQuery = text
                        Keys.onDownPressed: searchList.forceActiveFocus()
                    }
                    ConversationList {
                        id: searchList
                        objectName: "searchList"
                        anchors.top: searchField.bottom
                        anchors.bottom: parent.bottom
                        width: parent.width
                        drawer: root.drawer
                        model: root.drawer.search
                        onMenuRequested: (id, title, position) => root.showRowMenu(id, title, position)
                    }
                }
                Item {
                    anchors.fill: parent
                    visible: root.drawer.currentTab === 3
                    Item {
                        id: folderHeader
                        width: parent.width
                        height: 56
                        KitIcon {
                            id: headerIcon
                            anchors.left: parent.left
                            anchors.leftMargin: 16
                            anchors.verticalCenter: parent.verticalCenter
                            glyph: "folder-open"
                            size: 20
                            color: Theme.colors.appBarForeground
                        }
                        Text {
                            objectName: "folderPathHeader"
                            anchors.left: headerIcon.right
                            anchors.leftMargin: 10
                            anchors.right: pickButton.left
                            anchors.rightMargin: 8
                            anchors.verticalCenter: parent.verticalCenter
                            horizontalAlignment: Text.AlignLeft
                            elide: Text.ElideLeft
                            text: root.drawer.folderPath
                            color: Theme.colors.appBarForeground
                            font.family: Theme.fontFamily
                            font.pixelSize: 16
                        }
                        Rectangle {
                            id: pickButton
                            anchors.right: parent.right
                            anchors.rightMargin: 12
                            anchors.verticalCenter: parent.verticalCenter
                            width: 40
                            height: 40
                            radius: 20
                            color: Theme.colors.shadeColor
                            PlatformIconButton {
                                objectName: "selectFolderButton"
                                anchors.centerIn: parent
                                iconName: "folder-open"
                                iconSize: 24
                                tooltip: root.texts.selectFolder
                                onClicked: root.openPicker("")
                            }
                        }
                    }
                    Rectangle {
                        id: folderDivider
                        anchors.top: folderHeader.bottom
                        width: parent.width
                        height: 1
                        color: Theme.colors.dividerColor
                    }
                    ConversationList {
                        objectName: "folderList"
                        anchors.top: folderDivider.bottom
                        anchors.bottom: parent.bottom
                        width: parent.width
                        drawer: root.drawer
                        model: root.drawer.folder
                        onMenuRequested: (id, title, position) => root.showRowMenu(id, title, position)
                    }
                }
            }
        }
    }

    function showRowMenu(id, title, position) {
        _rowId = id
        _rowTitle = title
        rowMenu.show(drawer.rowMenu(id), { position: position })
    }
    function openPicker(movingId) {
        drawer.openPicker(movingId)
        picker.open()
    }
    // A row (or, `folder`, a folder of the picker) to delete once confirmed.
    function askDelete(id, folder) {
        deleteDialog.target = id
        deleteDialog.folder = folder
        deleteDialog.open()
    }
    function _runRowMenu(value) {
        if (value === null || !root.visible)
            return
        const id = _rowId
        switch (value) {
        case "toggle_fav":
            drawer.toggleFavorite(id)
            break
        case "rename":
            renameDialog.target = id
            renameDialog.ask(texts.rename, _rowTitle, texts.labelField)
            break
        case "delete":
            askDelete(id, false)
            break
        case "move":
            openPicker(id)
            break
        }
    }

    PlatformMenu {
        id: rowMenu
        objectName: "conversationRowMenu"
        usePopupMenus: root.drawer.usePopupMenus
        onFinished: (value) => root._runRowMenu(value)
    }

    TextEntryDialog {
        id: renameDialog
        objectName: "renameDialog"
        property string target
        rightToLeft: root.rightToLeft
        cancelText: root.texts.cancel
        confirmText: root.texts.save
        onConfirmed: (text) => root.drawer.rename(target, text)
    }

    PlatformAlertDialog {
        id: deleteDialog
        objectName: "deleteDialog"
        property string target
        property bool folder: false
        rightToLeft: root.rightToLeft
        title: root.texts.deleteItem
        text: folder ? root.texts.deleteItemContentsConfirm : root.texts.deleteItemConfirm
        actions: [
            DialogOutlinedButton {
                objectName: "deleteCancel"
                text: root.texts.cancel
                onClicked: deleteDialog.close()
            },
            PlatformAlertButton {
                objectName: "deleteConfirm"
                text: root.texts.delete
                onClicked: {
                    deleteDialog.close()
                    if (deleteDialog.folder)
                        root.drawer.picker.remove(deleteDialog.target)
                    else
                        root.drawer.remove(deleteDialog.target)
                }
            }
        ]
    }

    FolderPickerSheet {
        id: picker
        picker: root.drawer.picker
        texts: root.texts
        usePopupMenus: root.drawer.usePopupMenus
        rightToLeft: root.rightToLeft
        onSnackbarRequested: (text) => root.snackbarRequested(text)
        onDeleteRequested: (key) => root.askDelete(key, true)
        onFinished: (result, session) => root.drawer.pickerClosed(result === undefined ? "" : result)
    }

    PlatformSettingsSheet {
        id: workspaceSheet
        objectName: "workspaceSheet"
        heightFactor: 0.94
        contentComponent: Component {
            WorkspaceScreen {
                workspaces: root.drawer.workspaces
                asSheet: true
                rightToLeft: root.rightToLeft
                onCloseRequested: workspaceSheet.done(undefined)
            }
        }
    }
}
