import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import Zolvi.Ui
import Zolvi.Screens

// The panel at the bottom of the chat screen: the growing message field with the credit count
// over its end, the add-files and web-search buttons, the model selector and Send or Stop.
// Enter inserts a line break; only the Send button sends. Its logic is `state`'s; the text it
// shows is `text`, whose owner is the chat screen's state: the field follows it and reports
// every edit through textEdited. Every action goes back to the chat screen through the signals.
Item {
    id: panel

    required property MessageInputState state
    property bool isStreaming: false
    // The model selector placed in the second row (it fills the free width).
    property Component modelSelector: null
    // The generation options the tuning button opens; no button without them.
    property GenerationOptionsState generationOptions: null
    // Bottom safe-area inset of the window.
    property real bottomInset: 0
    // The text to show (the owner's); the field takes it over whenever it changes.
    property string text

    // Send the owner's text.
    signal sendRequested()
    signal stopRequested()
    // The user changed the field's text; the owner takes it.
    signal textEdited(string text)
    // The dictation bar is shown; the dictation button shows it as on.
    property bool isDictating: false
    // The dictation button: the owner starts dictation, or stops it when it runs.
    signal dictationToggled()
    // What dictated text replaces: the field's text and selection (a collapsed one at the caret).
    function dictationTarget() {
        return { text: field.text, start: field.selectionStart, end: field.selectionEnd }
    }
    // Shows the text after a dictated insertion with the caret after it, and hands it on.
    function showInserted(text, caret) {
        field.text = text
        field.cursorPosition = caret
        panel.textEdited(field.text)
    }

    function _showText() {
        if (field.text !== text) {
            field.text = text
            field.cursorPosition = field.length
        }
    }
    onTextChanged: _showText()
    // Puts the keyboard focus into the message field.
    function focusField() { field.forceActiveFocus() }

    implicitHeight: content.implicitHeight + 12 + 8 + bottomInset

    // Every change of the laid-out height is reported once the frame that drew it is out.
    onHeightChanged: Qt.callLater(() => panel.state.reportHeight(panel.height))
    Component.onCompleted: {
        _showText()
        panel.state.refreshBalanceIfDue()
    }
    Connections {
        target: panel.state
        function onChanged() { panel.state.refreshBalanceIfDue() }
    }

    SoftShadow {
        anchors.fill: background
        radius: Theme.radii.sheet
        blur: 16
        offsetY: -2
        color: Qt.rgba(0, 0, 0, Theme.dark ? 0.35 : 0.08)
    }
    PartlyRoundedRect {
        id: background
        anchors.fill: parent
        radius: Theme.radii.sheet
        roundBottom: false
        color: Theme.colors.surfaceColor
    }

    Column {
        id: content
        x: 12
        y: 12
        width: panel.width - 24
        spacing: 8

        // First row: add files, web search, the field.
        Row {
            id: firstRow
            width: parent.width
            spacing: 4
            LayoutMirroring.enabled: panel.LayoutMirroring.enabled
            LayoutMirroring.childrenInherit: true

            PlatformIconButton {
                id: addFiles
                objectName: "addFilesButton"
                visible: panel.state.addFilesVisible
                anchors.verticalCenter: parent.verticalCenter
                iconName: "plus"
                iconColor: Theme.colors.secondaryText
                tooltip: panel.state.language, panel.state.tr("addFilesTooltip")
                onClicked: panel.state.addFiles()
            }
            PlatformIconButton {
                id: webSearch
                objectName: "webSearchButton"
                visible: panel.state.webSearchVisible
                anchors.verticalCenter: parent.verticalCenter
                iconName: "globe"
                iconColor: panel.state.webSearchHighlighted ? Theme.colors.primaryAccent : Theme.colors.hintText
                tooltip: panel.state.webSearchTooltip
                onClicked: panel.state.toggleWebSearch()
            }

            Item {
                readonly property real lineHeight: fieldMetrics.height
                width: firstRow.width - (addFiles.visible ? addFiles.width + 4 : 0) - (webSearch.visible ? webSearch.width + 4 : 0)
                // One to six lines; beyond that the field scrolls.
                height: Math.max(40, Math.min(field.implicitHeight, lineHeight * 6 + field.topPadding + field.bottomPadding))

                FontMetrics {
                    id: fieldMetrics
                    font: field.font
                }

                Flickable {
                    id: flick
                    anchors.fill: parent
                    clip: true
                    contentWidth: width
                    contentHeight: field.implicitHeight
                    boundsBehavior: Flickable.StopAtBounds
                    interactive: contentHeight > height
                    ScrollBar.vertical: ScrollBar { policy: flick.interactive ? ScrollBar.AsNeeded : ScrollBar.AlwaysOff }

                    T.TextArea.flickable: T.TextArea {
                        id: field
                        objectName: "messageField"
                        width: flick.width
                        leftPadding: 8
                        rightPadding: 8
                        topPadding: 9
                        bottomPadding: 9
                        implicitHeight: Math.max(contentHeight, hint.implicitHeight) + topPadding + bottomPadding
                        wrapMode: TextEdit.Wrap
                        horizontalAlignment: Text.AlignLeft
                        color: Theme.colors.appBarForeground
                        selectionColor: Theme.alpha(Theme.primary, 0.3)
                        selectedTextColor: color
                        font.family: Theme.fontFamily
                        font.pixelSize: Theme.type.input
                        font.weight: Font.Medium
                        background: null
                        activeFocusOnTab: true
                        Accessible.role: Accessible.EditableText
                        Accessible.name: hint.text
                        // Tab and Shift+Tab leave the field like any other control's; Ctrl+Tab
                        // types a tab.
                        Keys.onTabPressed: (event) => {
                            if (event.modifiers & Qt.ControlModifier) {
                                insertTab()
                                return
                            }
                            const next = nextItemInFocusChain(true)
                            if (next)
                                next.forceActiveFocus(Qt.TabFocusReason)
                        }
                        Keys.onBacktabPressed: {
                            const previous = nextItemInFocusChain(false)
                            if (previous)
                                previous.forceActiveFocus(Qt.BacktabFocusReason)
                        }
                        function insertTab() {
                            if (selectedText !== "")
                                remove(selectionStart, selectionEnd)
                            insert(cursorPosition, "\t")
                        }
                        onTextChanged: {
                            panel.state.textChanged(text)
                            if (text !== panel.text)
                                panel.textEdited(text)
                        }

                        Text {
                            id: hint
                            x: field.leftPadding
                            y: field.topPadding
                            width: field.width - field.leftPadding - field.rightPadding
                            visible: field.length === 0 && !field.preeditText
                            text: panel.state.language, panel.state.tr("messageInputPlaceholder")
                            horizontalAlignment: Text.AlignLeft
                            elide: Text.ElideRight
                            color: Theme.colors.hintText
                            font: field.font
                        }
                    }
                }

                // The credit count over the field's end; it takes no input, so taps reach the field.
                Text {
                    objectName: "creditCount"
                    visible: panel.state.creditCountVisible
                    anchors.right: parent.right
                    anchors.rightMargin: 12
                    anchors.verticalCenter: parent.verticalCenter
                    text: panel.state.creditText
                    color: Theme.colors.hintText
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.type.input
                    font.weight: Font.Medium
                }
            }
        }

        // Second row: the generation options, the model selector and the action button.
        Item {
            width: parent.width
            height: 40

            PlatformIconButton {
                id: tuning
                objectName: "generationOptionsButton"
                visible: panel.generationOptions !== null
                anchors.left: parent.left
                anchors.verticalCenter: parent.verticalCenter
                iconName: "settings"
                iconColor: Theme.colors.secondaryText
                tooltip: panel.generationOptions ? panel.generationOptions.texts.generationOptionsTooltip : ""
                onClicked: generationSheet.open()
            }

            // The selector gets the free width and is as wide as its content within it.
            Loader {
                id: selector
                objectName: "modelSelectorSlot"
                readonly property real free: parent.width - (action.visible ? action.width + 8 : 0) - dictate.width - 8
                                             - (tuning.visible ? tuning.width + 4 : 0)
                anchors.left: tuning.visible ? tuning.right : parent.left
                anchors.leftMargin: tuning.visible ? 4 : 0
                anchors.verticalCenter: parent.verticalCenter
                width: item ? Math.min(item.implicitWidth, free) : 0
                sourceComponent: panel.modelSelector
            }

            // Dictation: outlined while off, filled green while the bar is shown.
            T.Button {
                id: dictate
                objectName: "dictationButton"
                anchors.right: action.visible ? action.left : parent.right
                anchors.rightMargin: action.visible ? 8 : 0
                anchors.verticalCenter: parent.verticalCenter
                implicitWidth: 40
                implicitHeight: 40
                focusPolicy: Qt.StrongFocus
                hoverEnabled: true
                readonly property string tip: panel.state.language, panel.isDictating ? panel.state.tr("dictatingTooltip")
                                                                                       : panel.state.tr("dictateTooltip")
                Accessible.role: Accessible.Button
                Accessible.name: tip
                ToolTip.visible: hovered && Window.window !== null
                ToolTip.text: tip
                ToolTip.delay: 600
                Keys.onReturnPressed: clicked()
                Keys.onEnterPressed: clicked()
                onClicked: panel.dictationToggled()
                contentItem: Item {
                    KitIcon {
                        anchors.centerIn: parent
                        glyph: "microphone"
                        size: 22
                        color: panel.isDictating ? "white" : Theme.colors.secondaryText
                    }
                }
                background: Rectangle {
                    radius: width / 2
                    color: panel.isDictating ? "#4CAF50" : "transparent"
                    border.width: panel.isDictating ? 0 : 2
                    border.color: Theme.colors.buttonBorderColor
                    FocusRing {
                        visible: dictate.visualFocus
                        cornerRadius: width / 2
                    }
                }
            }

            T.Button {
                id: action
                objectName: panel.isStreaming ? "stopButton" : "sendButton"
                // Stop wins whatever the field holds; Send needs text. The voice chat button
                // that takes this place on an empty field comes with voice chat.
                readonly property bool stop: panel.isStreaming
                visible: stop || panel.state.hasText
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                implicitWidth: 40
                implicitHeight: 40
                focusPolicy: Qt.StrongFocus
                hoverEnabled: true
                Accessible.role: Accessible.Button
                Accessible.name: panel.state.language, stop ? panel.state.tr("stopResponse") : panel.state.tr("sendMessage")
                ToolTip.visible: stop && hovered
                ToolTip.text: panel.state.tr("stopResponse")
                ToolTip.delay: 600
                Keys.onReturnPressed: clicked()
                Keys.onEnterPressed: clicked()
                onClicked: {
                    if (stop)
                        panel.stopRequested()
                    else
                        panel.sendRequested()
                }

                background: Rectangle {
                    radius: width / 2
                    color: action.stop ? Theme.extra.stopButton : Theme.primary
                    opacity: action.pressed ? 0.8 : 1
                    FocusRing {
                        visible: action.visualFocus
                        cornerRadius: width / 2
                    }
                }
                contentItem: Item {
                    Rectangle {
                        visible: action.stop
                        anchors.centerIn: parent
                        width: 14
                        height: 14
                        radius: Theme.radii.tiny
                        color: Theme.extra.onStopButton
                    }
                    KitIcon {
                        visible: !action.stop
                        anchors.centerIn: parent
                        glyph: "qrc:/zolvi/assets/icons/up-arrow.svg"
                        size: 20
                        color: Theme.extra.onPrimary
                    }
                }
            }
        }
    }

    GenerationOptionsSheet {
        id: generationSheet
        objectName: "generationOptionsSheet"
        options: panel.generationOptions
        rightToLeft: panel.LayoutMirroring.enabled
    }
}
