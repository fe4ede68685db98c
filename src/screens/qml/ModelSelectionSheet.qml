import QtQuick
import QtQuick.Templates as T
import Zolvi.Ui
import Zolvi.Screens

// The model selection sheet: sort, provider filter and Code switch, the search box, and the
// Favorites, Advanced and Basic tabs. The sheet's state comes from the selector button, one per
// opening, and goes when the sheet has closed.
SheetPopup {
    id: sheet

    property ModelSelectionSheetState sheetState: null
    property bool rightToLeft: false

    heightFactor: 0.92
    onClosed: {
        const old = sheetState
        sheetState = null
        if (old)
            old.destroy()
    }

    Connections {
        target: sheet.sheetState
        function onCloseRequested() { sheet.close() }
        function onDownloadFailed(title, message) {
            failureDialog.title = title
            failureDialog.text = message
            failureDialog.open()
        }
        function onDeleteConfirmationRequested(endpointId, title, message) {
            deleteDialog.endpointId = endpointId
            deleteDialog.title = title
            deleteDialog.text = message
            deleteDialog.open()
        }
    }

    contentItem: Loader {
        active: sheet.visible && sheet.sheetState !== null
        sourceComponent: content
    }

    Component {
        id: content

        Item {
            id: page
            readonly property ModelSelectionSheetState st: sheet.sheetState
            LayoutMirroring.enabled: sheet.rightToLeft
            LayoutMirroring.childrenInherit: true
            Accessible.role: Accessible.Dialog
            Accessible.name: st.tr("favoritesTab")

            PlatformMenu {
                id: menu
                objectName: "sheetMenu"
                formReader: (then) => MenuForm.read(then)
            }

            Column {
                id: header
                width: parent.width

                // Drag handle.
                Item {
                    width: parent.width
                    height: 4 + 16
                    Rectangle {
                        anchors.centerIn: parent
                        width: 40
                        height: 4
                        radius: Theme.radii.hairline
                        color: Theme.colors.dragHandleColor
                    }
                }

                Column {
                    x: 16
                    width: parent.width - 32
                    topPadding: 12
                    bottomPadding: 8
                    spacing: 12

                    Flow {
                        id: controlRow
                        objectName: "controlRow"
                        width: parent.width
                        spacing: 16
                        // Flow puts 16 between lines as well; lines are 8 apart.
                        readonly property bool on: page.st.filtersEnabled

                        Row {
                            objectName: "sortGroup"
                            spacing: 4
                            opacity: controlRow.on ? 1 : 0.5
                            Text {
                                anchors.verticalCenter: parent.verticalCenter
                                text: page.st.tr("sortByLabel")
                                color: controlRow.on ? Theme.colors.appBarForeground : Theme.colors.hintText
                                font.family: Theme.fontFamily
                                font.pixelSize: Theme.type.caption
                            }
                            ModelSheetDropDown {
                                objectName: "sortDropDown"
                                enabled: controlRow.on
                                menu: menu
                                options: page.st.sortOptions
                                value: page.st.sortKey
                                disabledHint: page.st.tr("favoritesTab")
                                onChosen: (value) => page.st.sortKey = value
                            }
                        }
                        Row {
                            objectName: "providerGroup"
                            spacing: 4
                            opacity: controlRow.on ? 1 : 0.5
                            Text {
                                anchors.verticalCenter: parent.verticalCenter
                                text: page.st.tr("displayLabel")
                                color: controlRow.on ? Theme.colors.appBarForeground : Theme.colors.hintText
                                font.family: Theme.fontFamily
                                font.pixelSize: Theme.type.caption
                            }
                            ModelSheetDropDown {
                                objectName: "providerDropDown"
                                enabled: controlRow.on
                                menu: menu
                                options: page.st.providerOptions
                                value: page.st.effectiveProviderFilter
                                onChosen: (value) => page.st.providerFilter = value
                            }
                        }
                        T.AbstractButton {
                            id: codeBox
                            objectName: "codeCheckBox"
                            enabled: controlRow.on
                            opacity: controlRow.on ? 1 : 0.5
                            implicitWidth: codeRow.implicitWidth
                            implicitHeight: 28
                            focusPolicy: Qt.StrongFocus
                            Accessible.role: Accessible.CheckBox
                            Accessible.checkable: true
                            Accessible.checked: page.st.showCodeModels
                            Accessible.name: page.st.tr("codeLabel")
                            Keys.onSpacePressed: codeBox.clicked()
                            onClicked: page.st.showCodeModels = !page.st.showCodeModels
                            contentItem: Row {
                                id: codeRow
                                spacing: 6
                                Rectangle {
                                    anchors.verticalCenter: parent.verticalCenter
                                    width: 18
                                    height: 18
                                    radius: Theme.radii.small
                                    color: page.st.showCodeModels ? Theme.primary : "transparent"
                                    border.width: page.st.showCodeModels ? 0 : 1.5
                                    border.color: Theme.colors.secondaryText
                                    KitIcon {
                                        anchors.centerIn: parent
                                        visible: page.st.showCodeModels
                                        glyph: "check"
                                        size: 14
                                        color: Theme.extra.onPrimary
                                    }
                                    FocusRing {
                                        visible: codeBox.visualFocus
                                        cornerRadius: 4
                                    }
                                }
                                Text {
                                    anchors.verticalCenter: parent.verticalCenter
                                    text: page.st.tr("codeLabel")
                                    color: controlRow.on ? Theme.colors.appBarForeground : Theme.colors.hintText
                                    font.family: Theme.fontFamily
                                    font.pixelSize: Theme.type.caption
                                }
                            }
                        }
                    }

                    ModelSearchField {
                        id: search
                        objectName: "modelSearch"
                        width: parent.width
                        hintText: "Search models"
                        rightToLeft: sheet.rightToLeft
                        onTextChanged: page.st.searchQuery = text
                    }

                    Row {
                        id: tabBar
                        objectName: "tabBar"
                        width: parent.width
                        spacing: 4
                        Repeater {
                            model: [
                                { label: page.st.tr("favoritesTab"), star: true },
                                { label: page.st.tr("advancedTab"), star: false },
                                { label: page.st.tr("basicTab"), star: false }
                            ]
                            T.AbstractButton {
                                id: tab
                                required property var modelData
                                required property int index
                                readonly property bool selected: page.st.currentTab === index
                                objectName: "tab" + index
                                width: (tabBar.width - 8) / 3
                                implicitHeight: 36
                                focusPolicy: Qt.StrongFocus
                                Accessible.role: Accessible.PageTab
                                Accessible.name: modelData.label
                                Accessible.selected: selected
                                Keys.onReturnPressed: tab.clicked()
                                Keys.onSpacePressed: tab.clicked()
                                onClicked: page.st.currentTab = index
                                background: Rectangle {
                                    radius: Theme.radii.medium
                                    color: tab.selected ? Theme.colors.shadeColor
                                         : tab.hovered ? Theme.alpha(Theme.colors.shadeColor, 0.5) : "transparent"
                                    FocusRing {
                                        visible: tab.visualFocus
                                        cornerRadius: 8
                                    }
                                }
                                contentItem: Item {
                                    Row {
                                        anchors.centerIn: parent
                                        spacing: 4
                                        KitIcon {
                                            visible: tab.modelData.star
                                            anchors.verticalCenter: parent.verticalCenter
                                            glyph: "star"
                                            size: 16
                                            color: Theme.colors.appBarForeground
                                        }
                                        Text {
                                            anchors.verticalCenter: parent.verticalCenter
                                            text: tab.modelData.label
                                            color: Theme.colors.appBarForeground
                                            font.family: Theme.fontFamily
                                            font.pixelSize: Theme.type.caption
                                            font.weight: Font.Medium
                                        }
                                    }
                                }
                            }
                        }
                    }
                }
            }

            Item {
                anchors.top: header.bottom
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                clip: true

                // Favorites: the user's order; a long press picks a row up.
                ListView {
                    id: favoritesList
                    objectName: "favoritesList"
                    anchors.fill: parent
                    visible: page.st.currentTab === 0
                    model: page.st.favorites
                    boundsBehavior: Flickable.StopAtBounds
                    onMovementStarted: forceActiveFocus()
                    property int dragFrom: -1
                    property int dropAt: -1

                    function dropIndex(sceneY) {
                        const y = mapFromItem(null, 0, sceneY).y + contentY
                        const i = indexAt(0, y)
                        if (i < 0)
                            return y < 0 ? 0 : count
                        const item = itemAtIndex(i)
                        return y > item.y + item.height / 2 ? i + 1 : i
                    }

                    delegate: ModelRow {
                        width: ListView.view.width
                        sheetState: page.st
                        fromFavorites: true
                        draggable: true
                        showDivider: index < ListView.view.count - 1
                        dividerColor: Theme.colors.dividerColor
                        opacity: dragging ? 0.55 : 1
                        onInfoRequested: (id) => infoDialog.show(page.st.modelInfo(id))
                        onDragStarted: (y) => {
                            favoritesList.dragFrom = index
                            favoritesList.dropAt = favoritesList.dropIndex(y)
                        }
                        onDragMoved: (y) => favoritesList.dropAt = favoritesList.dropIndex(y)
                        onDragEnded: (y) => {
                            const from = favoritesList.dragFrom
                            const to = y >= 0 ? favoritesList.dropIndex(y) : -1
                            favoritesList.dragFrom = -1
                            favoritesList.dropAt = -1
                            if (from >= 0 && to >= 0 && to !== from && to !== from + 1)
                                page.st.moveFavorite(from, to)
                        }
                    }

                    // Where the dragged row will land.
                    Rectangle {
                        objectName: "dropIndicator"
                        visible: favoritesList.dragFrom >= 0 && favoritesList.dropAt >= 0
                        width: parent.width
                        height: 2
                        color: Theme.primary
                        y: {
                            const n = favoritesList.count
                            if (favoritesList.dropAt < 0 || n === 0)
                                return 0
                            const last = favoritesList.itemAtIndex(Math.min(favoritesList.dropAt, n - 1))
                            if (!last)
                                return 0
                            const top = favoritesList.dropAt < n ? last.y : last.y + last.height
                            return top - favoritesList.contentY - 1
                        }
                    }
                }

                Text {
                    objectName: "favoritesEmpty"
                    visible: page.st.currentTab === 0 && page.st.favorites.count === 0
                    anchors.centerIn: parent
                    width: parent.width - 32
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                    text: page.st.favoritesEmptyText
                    color: Theme.colors.secondaryText
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.type.body
                }

                Repeater {
                    model: [
                        { tab: 1, rows: page.st.advanced, name: "advancedList" },
                        { tab: 2, rows: page.st.basic, name: "basicList" }
                    ]
                    Item {
                        required property var modelData
                        anchors.fill: parent
                        visible: page.st.currentTab === modelData.tab

                        ListView {
                            objectName: parent.modelData.name
                            anchors.fill: parent
                            model: parent.modelData.rows
                            boundsBehavior: Flickable.StopAtBounds
                            header: Item { width: 1; height: 8 }
                            footer: Item { width: 1; height: 8 }
                            onMovementStarted: forceActiveFocus()
                            delegate: ModelRow {
                                width: ListView.view.width
                                sheetState: page.st
                                showDivider: index < ListView.view.count - 1
                                onInfoRequested: (id) => infoDialog.show(page.st.modelInfo(id))
                            }
                        }

                        Column {
                            objectName: "emptyState"
                            visible: parent.modelData.rows.count === 0
                            anchors.centerIn: parent
                            width: parent.width - 40
                            spacing: 12
                            readonly property bool hint: parent.modelData.tab === 1 && page.st.showConnectHint
                            Text {
                                width: parent.width
                                horizontalAlignment: Text.AlignHCenter
                                wrapMode: Text.Wrap
                                text: parent.hint ? page.st.tr("advancedModelsEmptyDescription") : "No models"
                                color: Theme.colors.secondaryText
                                font.family: Theme.fontFamily
                                font.pixelSize: Theme.type.body
                            }
                            Text {
                                visible: parent.hint
                                width: parent.width
                                horizontalAlignment: Text.AlignHCenter
                                wrapMode: Text.Wrap
                                text: page.st.tr("advancedModelsEmptyConnectProvider")
                                color: Theme.colors.secondaryText
                                font.family: Theme.fontFamily
                                font.pixelSize: Theme.type.body
                            }
                        }
                    }
                }
            }
        }
    }

    ModelInfoDialog {
        id: infoDialog
        objectName: "modelInfoDialog"
        rightToLeft: sheet.rightToLeft
    }

    PlatformAlertDialog {
        id: failureDialog
        objectName: "downloadFailureDialog"
        rightToLeft: sheet.rightToLeft
        actions: [
            PlatformElevatedButton {
                text: sheet.sheetState ? sheet.sheetState.tr("ok") : "OK"
                onClicked: failureDialog.close()
            }
        ]
    }

    PlatformAlertDialog {
        id: deleteDialog
        objectName: "deleteConfirmDialog"
        rightToLeft: sheet.rightToLeft
        property string endpointId
        actions: [
            DialogOutlinedButton {
                objectName: "deleteCancel"
                text: sheet.sheetState ? sheet.sheetState.tr("cancel") : ""
                onClicked: deleteDialog.close()
            },
            PlatformAlertButton {
                objectName: "deleteConfirm"
                text: sheet.sheetState ? sheet.sheetState.tr("delete") : ""
                onClicked: {
                    if (sheet.sheetState)
                        sheet.sheetState.deleteLocalModel(deleteDialog.endpointId)
                    deleteDialog.close()
                }
            }
        ]
    }
}
