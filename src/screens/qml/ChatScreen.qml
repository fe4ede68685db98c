import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import Qt5Compat.GraphicalEffects
import Zolvi.Ui
import Zolvi.Screens

// The main screen: the app bar over the body, the message list of bubbles with a Continue
// button under a cut-off answer, the jump-to-end button and the message input. It draws the
// chat state (`view.chat`) and forwards the user's actions to it; the input panel's own rules
// are `view.input`'s.
Item {
    id: screen
    objectName: "chatScreen"

    required property ChatScreenView view
    readonly property ChatScreenState chat: view.chat
    readonly property MessageInputState input: view.input
    // The window's safe-area insets (none on a desktop window).
    property real topInset: 0
    property real bottomInset: 0
    // The sheets open in the window's overlay, outside this item's mirroring.
    property bool rightToLeft: LayoutMirroring.enabled

    signal snackbarRequested(string text, bool isError)

    readonly property bool isNoteConversation: view.isNoteConversation
    readonly property NoteEditorState editor: chat.editor
    // A message or note open in the inline editor.
    readonly property bool isEditing: editor.isEditing
    readonly property bool toolbarShown: isEditing && editor.controller !== null
    // The view of the open editor, which the toolbar formats.
    property InlineEditor openEditor: null
    // Messages whose reasoning panel is open, by id.
    property var expandedReasoning: ({})
    readonly property bool inputShown: !isNoteConversation && !isEditing
    // The height the message input last reported (0 until it has).
    readonly property real messageInputHeight: input.lastReportedHeight
    // The voice chat mini bar and the dictation bar, which the read-aloud bar floats above.
    property bool voiceChatMinimized: false
    readonly property bool dictationShown: chat.isDictating && inputShown
    readonly property real listBottom: ChatLayout.listBottom(inputShown, bottomAboveInput(16), bottomInset,
                                                             voiceChatMinimized, dictationShown,
                                                             chat.speakPlaybackVisible)

    function bottomAboveInput(extra) {
        return ChatLayout.bottomAboveInput(messageInputHeight, inputPanel.visible ? inputPanel.height : 0,
                                           bottomInset, extra)
    }
    function tr(key) { return input.language, input.tr(key) }

    // A tap on a message's content opens its editor by the conversations' edit mode; with the
    // message input focused it only takes the focus away.
    function contentTap(row, messageId, hasSelection, doubleTap) {
        const mode = chat.conversationEditMode
        if (doubleTap && mode !== "doubleTap")
            return
        if (inputPanel.activeFocus) {
            screen.forceActiveFocus()
            return
        }
        // A double click selects the word under it: only a selection made before counts then,
        // and the wrapper cannot tell the two apart, so a double tap ignores it.
        if ((hasSelection && !doubleTap) || !chat.canEdit(row))
            return
        if (doubleTap || mode === "singleTap")
            editor.editMessage(messageId, "body")
    }
    // The message menu of a row at `position` (scene coordinates).
    function showMessageMenu(row, position) {
        const message = chat.messages.rowData(row)
        if (message.messageId === undefined)
            return
        const record = chat.conversationRecord(message.conversationId)
        messageMenus.showMessageMenu(message, position, {
            locked: chat.isMessageLocked(row), canRegenerate: chat.canRegenerate(row),
            conversationLabel: record.label || "" })
    }
    // The context-menu key with no message focused: the last message's menu.
    function showLastMessageMenu() {
        // The last rows may have no bubble while the list shows the conversation's start.
        if (list.count > 0 && !list.itemAtIndex(list.count - 1)) {
            list.positionViewAtEnd()
            list.forceLayout()
        }
        for (let i = list.count - 1; i >= 0; --i) {
            const item = list.itemAtIndex(i)
            if (item && item.visible) {
                item.openMenuFromKeyboard()
                return
            }
        }
    }

    Connections {
        target: screen.input
        function onSnackbarRequested(text) { screen.snackbarRequested(text, false) }
    }

    ChatListFollower {
        id: follower
        listView: list
        chat: screen.chat
        nearBottomThreshold: ChatLayout.nearBottomThreshold(screen.listBottom)
    }

    Keys.onMenuPressed: showLastMessageMenu()
    Keys.onPressed: (event) => {
        if (event.key === Qt.Key_F10 && (event.modifiers & Qt.ShiftModifier)) {
            showLastMessageMenu()
            event.accepted = true
        }
    }

    // The conversations drawer, opened by the app bar's leading button, a tap on the folder path
    // or a fast swipe to the right (never while a message is edited inline).
    function openDrawer() {
        if (!screen.isEditing)
            conversationsDrawer.open()
    }
    ConversationsDrawer {
        id: conversationsDrawer
        objectName: "conversationsDrawer"
        drawer: screen.view.drawer
        chat: screen.chat
        rightToLeft: screen.rightToLeft
        interactive: !screen.isEditing
        onSnackbarRequested: (text) => screen.snackbarRequested(text)
    }
    // A menu-bar command: whatever covers the screen closes.
    Connections {
        target: screen.chat
        function onOverlaysDismissRequested() { Kit.closePopups(screen) }
    }

    Rectangle {
        anchors.fill: parent
        color: Theme.colors.scaffoldBackground
    }

    Component {
        id: selectorComponent
        ModelSelectorButton {
            objectName: "modelSelectorButton"
            selector: screen.view.modelSelector
            rightToLeft: screen.rightToLeft
        }
    }

    // The body, at most 1000 wide and centred; the app bar lies over its top.
    Item {
        id: body
        anchors.fill: parent

        // A tap on the body that no control takes gives up the keyboard focus.
        TapHandler {
            onTapped: screen.forceActiveFocus()
        }

        // Over the content so that it sees drags that start on messages and the input too: a
        // swipe away from the drawer's edge (to the right, to the left in a right-to-left
        // layout), mostly sideways and faster than 500 px/s at its end, opens the drawer. A
        // point handler only watches: the press goes on to what lies below (a drag handler here
        // kept presses from the buttons).
        Item {
            anchors.fill: parent
            z: 1
            PointHandler {
                id: swipe
                acceptedButtons: Qt.LeftButton
                enabled: !screen.isEditing
                readonly property real direction: screen.rightToLeft ? -1 : 1
                property point start
                property point last
                property real lastTime: 0
                property real speed: 0
                onActiveChanged: {
                    if (active) {
                        start = point.scenePosition
                        last = start
                        lastTime = Date.now()
                        speed = 0
                        return
                    }
                    const dx = (last.x - start.x) * direction
                    if (dx > 40 && Math.abs(last.y - start.y) < dx && speed > 500)
                        screen.openDrawer()
                }
                onPointChanged: {
                    if (!active)
                        return
                    const now = Date.now()
                    const dt = Math.max(1, now - lastTime)
                    speed = (point.scenePosition.x - last.x) * direction * 1000 / dt
                    last = point.scenePosition
                    lastTime = now
                }
            }
        }

        MaxContentWidth {
            id: column
            anchors.fill: parent
            maxWidth: 1000

            ListView {
                id: list
                objectName: "messageList"
                width: column.contentItem.width
                height: column.height - (screen.toolbarShown ? toolbarHolder.height : 0)
                leftMargin: 8
                rightMargin: 8
                topMargin: screen.topInset + 56 + 16
                bottomMargin: screen.listBottom
                // Bubbles exist only near the view (two list heights above and below it): a long
                // conversation builds a few screens of them, however many messages it holds.
                // Bubbles in the buffer are built asynchronously, a few per frame.
                cacheBuffer: Math.max(800, Math.round(height * 2))
                boundsBehavior: Flickable.StopAtBounds
                // Bubbles scrolled out of the body are not drawn over the menu bar.
                clip: true
                model: screen.chat.messages
                // `follower` keeps it at its end while the user follows the end.
                ScrollBar.vertical: ScrollBar {
                    onPressedChanged: if (pressed) follower.unpinEnd()
                }

                delegate: Item {
                    id: row
                    required property int index
                    required property var model
                    readonly property bool hidden: row.model.role === "usage" && !screen.view.showInternalMessages
                    readonly property bool truncatedAnswer: row.model.role === "assistant" && row.model.isTruncated === true
                                                            && !screen.chat.isStreaming && !screen.chat.isMessageLocked(row.index)
                    readonly property bool hasReasoning: (row.model.reasoningContent || "").trim() !== ""
                    readonly property bool isNote: row.model.role === "note"
                    readonly property bool editingHere: screen.editor.editingMessageId === row.model.messageId
                    readonly property bool inlineEditing: editingHere && !isNote && screen.editor.controller !== null
                    width: ListView.view.width - ListView.view.leftMargin - ListView.view.rightMargin
                    height: hidden ? 0 : isNote ? noteLoader.height
                                    : inlineEditing ? messageEditorLoader.height
                                    : bubble.height + (continueButton.visible ? continueButton.height + 4 : 0)
                    visible: !hidden
                    // While an editor is open, every other row is dimmed and takes no input.
                    opacity: screen.isEditing && !editingHere ? 0.4 : 1
                    enabled: !screen.isEditing || editingHere

                    Loader {
                        id: noteLoader
                        active: row.isNote
                        width: row.width
                        height: item ? item.implicitHeight : 0
                        sourceComponent: NoteCard {
                            chat: screen.chat
                            messageId: row.model.messageId
                            conversationId: row.model.conversationId
                            content: row.model.content
                            contentFormat: row.model.contentFormat || "html"
                            roomBelow: screen.isNoteConversation && row.index === screen.chat.messages.count - 1
                            onOpenEditorChanged: if (openEditor) screen.openEditor = openEditor
                        }
                    }

                    // A user or assistant message being edited: the editor in a box placed like
                    // its bubble.
                    Loader {
                        id: messageEditorLoader
                        active: row.inlineEditing
                        width: row.width
                        height: item ? item.implicitHeight : 0
                        sourceComponent: Item {
                            readonly property bool isUser: row.model.role === "user"
                            implicitHeight: editorBox.height + 12
                            Rectangle {
                                id: editorBox
                                objectName: "inlineMessageEditor"
                                y: 6
                                x: parent.isUser ? parent.width - width : 0
                                width: parent.isUser ? parent.width * 0.8 : parent.width
                                height: messageEditor.height + 24
                                radius: 12
                                color: parent.isUser ? Theme.colors.userBubbleBackground
                                                     : Theme.colors.assistantBubbleBackground
                                Rectangle {
                                    visible: editorBox.parent.isUser
                                    anchors.top: parent.top
                                    anchors.right: parent.right
                                    width: 12
                                    height: 12
                                    color: parent.color
                                }
                                InlineEditor {
                                    id: messageEditor
                                    objectName: "messageEditor"
                                    x: 12
                                    y: 12
                                    width: parent.width - 24
                                    height: implicitHeight
                                    editor: screen.editor
                                    isUser: editorBox.parent.isUser
                                    Component.onCompleted: screen.openEditor = messageEditor
                                }
                            }
                        }
                    }

                    function message() { return screen.chat.messages.rowData(row.index) }
                    function openMenuFromKeyboard() { screen.showMessageMenu(row.index, bubble.menuPosition()) }
                    // The context-menu key (or Shift+F10) on one of the message's buttons.
                    Keys.onMenuPressed: openMenuFromKeyboard()
                    Keys.onPressed: (event) => {
                        if (event.key === Qt.Key_F10 && (event.modifiers & Qt.ShiftModifier)) {
                            openMenuFromKeyboard()
                            event.accepted = true
                        }
                    }

                    ChatMessageBubble {
                        id: bubble
                        objectName: "messageBubble"
                        visible: !row.isNote && !row.inlineEditing
                        width: row.width
                        role: row.model.role
                        content: row.model.content
                        contentFormat: row.model.contentFormat || "html"
                        modelName: row.model.modelName || ""
                        promptTokens: row.model.promptTokens === undefined ? null : row.model.promptTokens
                        completionTokens: row.model.completionTokens === undefined ? null : row.model.completionTokens
                        showUsage: row.model.role === "assistant" || (row.model.role === "usage" && screen.view.showInternalMessages)
                        messageId: row.model.messageId
                        isStreaming: row.model.isStreaming === true
                        unreadable: row.model.isUndecryptable === true
                        reasoningContent: row.model.reasoningContent || ""
                        reasoningExpanded: row.hasReasoning && screen.expandedReasoning[row.model.messageId] === true
                        readonly property var prices: screen.view.costRevision, screen.view.messagePrices(row.index)
                        costCredits: screen.view.costRevision, screen.view.messageCostCredits(row.index)
                        conversationCostCredits: screen.view.conversationCostCredits === undefined ? null : screen.view.conversationCostCredits
                        inputPricePerMillion: prices.input === undefined ? null : prices.input
                        outputPricePerMillion: prices.output === undefined ? null : prices.output
                        canToggleReasoning: row.model.role === "assistant" && row.hasReasoning
                        readonly property bool editable: (screen.chat.messages.count, screen.chat.canEdit(row.index))
                        canEdit: editable
                        canContentTap: editable
                        doubleTapToEdit: screen.chat.conversationEditMode === "doubleTap"
                        onEditRequested: screen.editor.editMessage(row.model.messageId, "body")
                        onContentTapped: (hasSelection) => screen.contentTap(row.index, row.model.messageId, hasSelection, false)
                        onContentDoubleTapped: (hasSelection) => screen.contentTap(row.index, row.model.messageId, hasSelection, true)
                        canShare: row.model.role !== "usage"
                        canCopy: row.model.role !== "usage"
                        canSpeak: row.model.role !== "usage" && screen.chat.speakAvailable
                        onSpeakRequested: screen.chat.speakMessage(row.model.messageId)
                        canMore: true
                        canUsageTap: row.model.role !== "usage"
                        onShareRequested: messageMenus.share(row.message(), bubble.menuPosition())
                        onCopyRequested: messageMenus.copy(row.message())
                        onMoreRequested: (position) => screen.showMessageMenu(row.index, position)
                        onUsageTapped: messageMenus.showInfo(row.message())
                        onSecondaryTapped: (position, selectedText) => {
                            if (selectedText === null || selectedText === undefined)
                                screen.showMessageMenu(row.index, position)
                            else
                                messageMenus.showSelectionMenu(position, selectedText)
                        }
                        onToggleReasoningRequested: {
                            const open = Object.assign({}, screen.expandedReasoning)
                            if (open[row.model.messageId])
                                delete open[row.model.messageId]
                            else
                                open[row.model.messageId] = true
                            screen.expandedReasoning = open
                        }
                    }

                    // Under a cut-off answer: Continue, unless an answer streams.
                    T.AbstractButton {
                        id: continueButton
                        objectName: "continueButton"
                        visible: row.truncatedAnswer && !screen.isEditing
                        x: 8
                        anchors.top: bubble.bottom
                        implicitWidth: continueRow.implicitWidth + 16
                        implicitHeight: 32
                        hoverEnabled: true
                        Accessible.role: Accessible.Button
                        Accessible.name: continueLabel.text
                        onClicked: screen.chat.continueGeneration(row.model.messageId)

                        background: Rectangle {
                            radius: Theme.radii.medium
                            color: continueButton.hovered ? Theme.alpha(Theme.primary, 0.08) : "transparent"
                        }
                        contentItem: Row {
                            id: continueRow
                            spacing: 4
                            leftPadding: 8
                            KitIcon {
                                anchors.verticalCenter: parent.verticalCenter
                                glyph: "qrc:/zolvi/assets/icons/play-arrow.svg"
                                size: 18
                                color: Theme.primary
                            }
                            Text {
                                id: continueLabel
                                anchors.verticalCenter: parent.verticalCenter
                                text: screen.tr("continueButton")
                                color: Theme.primary
                                font.family: Theme.fontFamily
                                font.pixelSize: Theme.type.caption
                            }
                        }
                    }
                }
            }
        }

        // The jump-to-end button: round, frosted, over the list's end.
        T.Button {
            id: jumpButton
            objectName: "scrollToBottomButton"
            visible: follower.showScrollToBottom && !screen.isEditing && list.count > 0
            width: 40
            height: 40
            // Inside the centred column, 16 from its right edge.
            x: column.x + column.contentItem.x + column.contentItem.width - 16 - width
            y: body.height - screen.bottomAboveInput(12) - height
            focusPolicy: Qt.StrongFocus
            Accessible.role: Accessible.Button
            Accessible.name: screen.tr("scrollToBottom")
            Keys.onReturnPressed: clicked()
            Keys.onEnterPressed: clicked()
            onClicked: follower.scrollToBottom()

            background: Item {
                SoftShadow {
                    anchors.fill: parent
                    radius: width / 2
                    blur: 10
                    offsetY: 2
                    color: Qt.rgba(0, 0, 0, 0.12)
                }
                FrostedPane {
                    objectName: "scrollToBottomFrost"
                    anchors.fill: parent
                    source: column
                    sigma: 12
                    radius: width / 2
                    tint: Theme.alpha(Theme.colors.surfaceColor, Theme.dark ? 0.3 : 0.45)
                }
                Rectangle {
                    anchors.fill: parent
                    radius: width / 2
                    color: "transparent"
                    border.width: 2
                    border.color: Theme.colors.buttonBorderColor
                }
                FocusRing {
                    visible: jumpButton.visualFocus
                    cornerRadius: width / 2
                }
            }
            contentItem: Item {
                KitIcon {
                    anchors.centerIn: parent
                    glyph: "qrc:/zolvi/assets/icons/arrow-down.svg"
                    size: 24
                    color: Theme.colors.appBarForeground
                }
            }
        }

        // While read-aloud runs: its bar at the right of the centred column, above the input
        // and the voice and dictation bars.
        Item {
            id: speakBarColumn
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            anchors.bottomMargin: ChatLayout.speakPlaybackBottomOffset(screen.bottomAboveInput(2), screen.voiceChatMinimized,
                                                                      screen.dictationShown) + 4
            height: speakBar.height
            visible: screen.chat.speakPlaybackVisible
            z: 2
            // The bar goes away (stopped, or read to the end) with the keyboard focus on one of
            // its buttons, where a hidden button keeps it: the message field takes it over.
            onVisibleChanged: {
                let holder = Window.activeFocusItem
                while (holder && holder !== speakBarColumn)
                    holder = holder.parent
                if (!visible && holder && inputPanel.visible)
                    inputPanel.focusField()
            }

            SpeakPlaybackBar {
                id: speakBar
                objectName: "speakPlaybackBar"
                // At the right edge of the centred column (at most 1000 wide), 8 in from it.
                x: (parent.width + Math.min(parent.width, 1000)) / 2 - 8 - width
                width: implicitWidth
                paused: screen.chat.speakPlaybackPaused
                canPause: screen.chat.speakPlaybackCanPause
                pauseText: screen.tr("readAloudPause")
                resumeText: screen.tr("readAloudResume")
                stopText: screen.tr("readAloudStop")
                onTogglePauseRequested: screen.chat.toggleSpeakPlaybackPause()
                onStopRequested: screen.chat.stopSpeakPlayback()
            }
        }

        MaxContentWidth {
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            height: inputPanel.height
            maxWidth: 1000

            MessageInput {
                id: inputPanel
                objectName: "messageInput"
                visible: screen.inputShown
                width: parent.width
                height: implicitHeight
                state: screen.input
                isStreaming: screen.chat.isStreaming
                bottomInset: screen.bottomInset
                modelSelector: screen.view.modelSelector ? selectorComponent : null
                generationOptions: screen.view.generationOptions
                // The state owns the text: the field shows it, edits go back, a send takes it.
                text: screen.chat.inputText
                onTextEdited: (text) => { screen.chat.inputText = text }
                onSendRequested: screen.chat.send()
                onStopRequested: screen.chat.stop()
                isDictating: screen.chat.isDictating
                onDictationToggled: screen.chat.startDictation()
            }
        }

        // While dictating: the dictation bar 6 pixels above the input. Removing it ends its
        // session.
        MaxContentWidth {
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            anchors.bottomMargin: screen.bottomAboveInput(2) + 4
            height: 64
            maxWidth: 1000
            visible: screen.dictationShown
            z: 2

            Loader {
                id: dictationLoader
                active: screen.dictationShown
                width: parent.width - 16
                x: 8
                height: 64
                sourceComponent: DictationBar {
                    objectName: "dictationBar"
                    state: screen.chat.createDictationBar()
                    lowDataTooltip: screen.tr("lowDataMode")
                    Connections {
                        target: state
                        function onTranscript(segment) {
                            const target = inputPanel.dictationTarget()
                            const result = screen.chat.dictationInsertion(target.text, target.start, target.end, segment)
                            inputPanel.showInserted(result.text, result.caret)
                        }
                        function onCloseRequested() { screen.chat.stopDictation() }
                    }
                    Component.onDestruction: state.destroy()
                }
            }
        }

        // In the input's place while an editor is open.
        MaxContentWidth {
            id: toolbarHolder
            visible: screen.toolbarShown
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            height: visible ? toolbar.implicitHeight + screen.bottomInset : 0
            maxWidth: 1000

            EditorToolbarArea {
                id: toolbar
                width: parent.width
                height: implicitHeight
                editor: screen.editor
                target: screen.openEditor
            }
        }
    }

    // The app bar, frosted over the body; dimmed and inert while a message is edited inline.
    PlatformAppBar {
        id: appBar
        objectName: "chatAppBar"
        width: screen.width
        y: screen.topInset
        backdropSource: body
        opacity: screen.isEditing ? 0.4 : 1
        enabled: !screen.isEditing
        Behavior on opacity { NumberAnimation { duration: Theme.pageTransitions ? 200 : 0 } }
        leading: PlatformIconButton {
            objectName: "drawerButton"
            iconName: screen.rightToLeft ? "qrc:/zolvi/assets/icons/bars-right.svg"
                                         : "qrc:/zolvi/assets/icons/bars-left.svg"
            iconSize: 24
            tooltip: screen.tr("conversationsDrawer")
            onClicked: screen.openDrawer()
        }
        actions: [
            PlatformIconButton {
                objectName: "newNoteButton"
                iconName: Theme.dark ? "qrc:/zolvi/assets/icons/new-note-dark.svg"
                                     : "qrc:/zolvi/assets/icons/new-note.svg"
                iconSize: 24
                tooltip: screen.tr("newNote")
                onClicked: screen.chat.createNewNote()
            },
            PlatformIconButton {
                objectName: "newConversationButton"
                iconName: Theme.dark ? "qrc:/zolvi/assets/icons/new-conversation-dark.svg"
                                     : "qrc:/zolvi/assets/icons/new-conversation.svg"
                iconSize: 24
                tooltip: screen.tr("newConversation")
                onClicked: screen.chat.createNewConversation()
            },
            SyncIndicator {
                objectName: "syncIndicator"
                syncState: screen.view.syncIndicator
            },
            PlatformIconButton {
                id: conversationMenuButton
                objectName: "conversationMenuButton"
                iconName: "more"
                iconSize: 24
                tooltip: screen.tr("conversationMenuTooltip")
                onClicked: conversationMenu.open(conversationMenuButton)
                Keys.onMenuPressed: conversationMenu.open(conversationMenuButton)
                TapHandler {
                    acceptedButtons: Qt.RightButton
                    onTapped: conversationMenu.open(conversationMenuButton)
                }
            }
        ]

        // The folder path in the model selector's label style: centred when it fits, else
        // shortened from the left and aligned right.
        Text {
            objectName: "folderPathTitle"
            readonly property real available: Math.max(0, Math.min(appBar.width, 1000) - 2 * (4 * 44 + 24))
            readonly property var fit: screen.view.modelSelector
                                       ? screen.view.modelSelector.fitLabel(screen.view.folderPath, font, available)
                                       : ({ text: screen.view.folderPath, alignRight: false })
            anchors.centerIn: parent
            width: available
            text: fit.text
            horizontalAlignment: fit.alignRight ? Text.AlignRight : Text.AlignHCenter
            LayoutMirroring.enabled: false
            maximumLineCount: 1
            wrapMode: Text.NoWrap
            color: Theme.colors.appBarForeground
            font.family: Theme.fontFamily
            font.pixelSize: Theme.type.body
            Accessible.role: Accessible.Heading
            Accessible.name: screen.view.folderPath
            TapHandler {
                onTapped: screen.openDrawer()
            }
        }
    }

    // The message menus, the share menu and the information dialog of every message.
    MessageActionsMenu {
        id: messageMenus
        objectName: "messageMenus"
        anchors.fill: parent
        speakAvailable: screen.chat.speakAvailable
        onSpeakRequested: (message) => screen.chat.speakMessage(message.messageId)
        onSpeakTextRequested: (text) => screen.chat.speakText(text)
        onRegenerateRequested: (messageId) => screen.chat.regenerate(messageId)
        onEditRequested: (messageId) => screen.editor.editMessage(messageId, "body")
        onDeleteFollowingRequested: (messageId) => {
            deleteConfirmation.messageId = messageId
            deleteConfirmation.text = screen.chat.deleteFollowingQuestion(messageId)
            deleteConfirmation.open()
        }
        onNotice: (text, isError) => screen.snackbarRequested(text, isError)
    }

    // The app bar's conversation menu and its dialogs.
    ConversationMenu {
        id: conversationMenu
        objectName: "conversationMenuHost"
        anchors.fill: parent
        view: screen.view
        rightToLeft: screen.rightToLeft
        onSettingsRequested: screen.chat.showSettingsSheet(false)
        onNotice: (text, isError) => screen.snackbarRequested(text, isError)
    }

    // The folder tree's ZIP export and import.
    ZipCommandsView {
        objectName: "zipCommands"
        anchors.fill: parent
        zip: screen.view.zip
        rightToLeft: screen.rightToLeft
    }
    Connections {
        target: screen.view.zip
        function onNotify(text, isError) { screen.snackbarRequested(text, isError) }
    }

    PlatformAlertDialog {
        id: deleteConfirmation
        objectName: "deleteMessagesDialog"
        property string messageId
        title: screen.tr("deleteMessages")
        rightToLeft: screen.rightToLeft
        actions: [
            PlatformElevatedButton {
                objectName: "cancelDeleteMessages"
                text: screen.tr("cancel")
                onClicked: deleteConfirmation.close()
            },
            PlatformAlertButton {
                objectName: "confirmDeleteMessages"
                text: screen.tr("delete")
                onClicked: {
                    deleteConfirmation.close()
                    screen.chat.deleteThisAndFollowing(deleteConfirmation.messageId)
                }
            }
        ]
    }
}
