import QtQuick
import Zolvi.Ui
import Zolvi.Screens

// One message of a conversation: the user's as a bubble on the right (at most 80 % of the
// width), every other role on the left with its usage line, reasoning panel and action icons.
// It keeps no state: everything comes from its inputs, the theme and `MessageDisplay`.
// Actions are offered by setting the matching `can…` flag; choosing one emits its signal.
Item {
    id: bubble

    // ---- Inputs -------------------------------------------------------------------------------
    property string role
    property string content
    // While set, the text comes from here instead of `content` (see ChatContentView).
    property StreamingContent contentSource: null
    // Model id of the usage line; empty for none.
    property string modelName
    // Numbers, or null for none.
    property var promptTokens: null
    property var completionTokens: null
    property var inputPricePerMillion: null
    property var outputPricePerMillion: null
    property bool showUsage: false
    // Exactly "markdown" renders markdown; anything else HTML.
    property string contentFormat: "html"
    property string messageId
    property bool isStreaming: false
    // The stored text could not be decrypted on this device: a notice stands in for it.
    property bool unreadable: false
    property string reasoningContent
    property bool reasoningExpanded: false
    property bool selectable: true
    // Credits (1 credit = 0.001 dollar), or null for none.
    property var costCredits: null
    property var conversationCostCredits: null
    property bool doubleTapToEdit: false

    // Offered actions.
    property bool canShare: false
    property bool canCopy: false
    property bool canSpeak: false
    property bool canEdit: false
    property bool canToggleReasoning: false
    property bool canMore: false
    property bool canUsageTap: false
    property bool canContentTap: false

    signal shareRequested()
    signal copyRequested()
    signal speakRequested()
    signal editRequested()
    signal toggleReasoningRequested()
    // `position`: where a menu for the message opens (scene coordinates, the message's
    // bottom-left corner).
    signal moreRequested(point position)
    signal usageTapped()
    signal contentTapped(bool hasSelection)
    signal contentDoubleTapped(bool hasSelection)
    // `position` in scene coordinates; `selectedText` null when nothing is selected.
    signal secondaryTapped(point position, var selectedText)
    signal linkActivated(string url)

    // ---- Derived ------------------------------------------------------------------------------
    readonly property bool isUser: role === "user"
    readonly property bool hasActions: canShare || canCopy || canSpeak || canEdit || canToggleReasoning || canMore
    readonly property bool hasReasoning: reasoningContent.trim() !== ""
    readonly property bool showsIndicatorOnly: isStreaming && (contentSource ? contentSource.empty : content === "") && !unreadable
    readonly property bool showsActionColumn: !isUser && hasActions && !isStreaming
    readonly property var usage: MessageDisplay.revision, isUser ? ({ present: false })
        : MessageDisplay.usageLine({
            isUser: false, showUsage: showUsage, promptTokens: promptTokens,
            completionTokens: completionTokens, costCredits: costCredits,
            conversationCostCredits: conversationCostCredits,
            inputPricePerMillion: inputPricePerMillion, outputPricePerMillion: outputPricePerMillion,
            modelName: modelName === "" ? null : modelName })
    readonly property bool usageDrawn: usage.present === true && (usage.showFigures || usage.showModel)

    readonly property real _moreWidth: isUser && hasActions && canMore ? userMore.width + 4 : 0
    readonly property real maxBubbleWidth: Math.max(0, isUser ? Math.min(width * 0.8, width - _moreWidth) : width)

    implicitWidth: placed.width
    implicitHeight: placed.height + 12

    function menuPosition() {
        const left = isUser ? (userMore.visible ? userMore.x : box.x) : 0
        return placed.mapToItem(null, left, placed.height)
    }

    Item {
        id: placed
        y: 6
        width: bubble.width
        height: bubble.showsActionColumn ? actionColumn.y + actionColumn.height : box.height

        MessageActionIcon {
            id: userMore
            objectName: "userMoreButton"
            visible: bubble.isUser && bubble.hasActions && bubble.canMore
            anchors.right: box.left
            anchors.rightMargin: 4
            anchors.verticalCenter: box.verticalCenter
            glyph: "more-vertical"
            tooltip: MessageDisplay.revision, MessageDisplay.tr("actionMoreOptions")
            onTriggered: bubble.moreRequested(bubble.menuPosition())
        }

        // The bubble itself.
        Item {
            id: box
            objectName: "bubbleBox"
            anchors.right: bubble.isUser ? parent.right : undefined
            anchors.left: bubble.isUser ? undefined : parent.left
            width: Math.min(bubble.maxBubbleWidth, Math.max(body.naturalWidth, usageLine.naturalWidth) + 24)
            height: column.height + 24

            Rectangle {
                anchors.fill: parent
                radius: Theme.radii.card
                color: bubble.isUser ? Theme.colors.userBubbleBackground : Theme.colors.assistantBubbleBackground
            }
            Rectangle {
                // The user bubble's top-right corner is square.
                visible: bubble.isUser
                anchors.top: parent.top
                anchors.right: parent.right
                width: 12
                height: 12
                color: Theme.colors.userBubbleBackground
            }

            Column {
                id: column
                x: 12
                y: 12
                width: box.width - 24

                Item {
                    id: body
                    // The content's natural width, for sizing the bubble.
                    readonly property real naturalWidth: bubble.showsIndicatorOnly ? onlyDots.implicitWidth
                                                       : bubble.unreadable ? (unreadableNotice.item ? unreadableNotice.item.naturalWidth : 0)
                                                       : contentView.implicitWidth
                    width: parent.width
                    height: bubble.showsIndicatorOnly ? onlyDots.height
                          : bubble.unreadable ? unreadableNotice.height : wrapper.height

                    // Views that only some bubbles show are made only for those (long lists).
                    Loader {
                        id: onlyDots
                        active: bubble.showsIndicatorOnly
                        sourceComponent: StreamingIndicator { objectName: "streamingIndicator" }
                    }

                    Loader {
                        id: unreadableNotice
                        active: bubble.unreadable
                        width: parent.width
                        sourceComponent: Text {
                            id: notice
                            objectName: "unreadableNotice"
                            // One line's width, for sizing the bubble: the wrapped text's own
                            // width follows the bubble's and would loop.
                            readonly property real naturalWidth: Math.ceil(oneLine.implicitWidth)
                            text: MessageDisplay.revision, MessageDisplay.tr("messageUnreadable")
                            wrapMode: Text.Wrap
                            horizontalAlignment: Text.AlignLeft
                            color: Theme.colors.secondaryText
                            font.family: Theme.fontFamily
                            font.pixelSize: 14
                            font.italic: true
                            Accessible.role: Accessible.StaticText
                            Accessible.name: text
                            // The same text unwrapped, never drawn: its width is what one line needs.
                            Text {
                                id: oneLine
                                visible: false
                                text: notice.text
                                font: notice.font
                            }
                        }
                    }

                    SelectableContentWrapper {
                        id: wrapper
                        visible: !bubble.showsIndicatorOnly && !bubble.unreadable
                        width: parent.width
                        height: contentView.height
                        selectedText: bubble.selectable ? contentView.selectedText : ""
                        enableDoubleTap: bubble.doubleTapToEdit
                        onTapped: (hasSelection) => { if (bubble.canContentTap) bubble.contentTapped(hasSelection) }
                        onDoubleTapped: (hasSelection) => { if (bubble.canContentTap) bubble.contentDoubleTapped(hasSelection) }
                        onSecondaryTapped: (position, selectedText) => bubble.secondaryTapped(position, selectedText)

                        ChatContentView {
                            id: contentView
                            width: parent.width
                            content: bubble.content
                            contentFormat: bubble.contentFormat
                            contentSource: bubble.contentSource
                            streaming: bubble.isStreaming
                            role: bubble.role
                            widthLimit: bubble.maxBubbleWidth - 24
                            onLinkActivated: (url) => bubble.linkActivated(url)
                        }
                    }
                }

                Loader {
                    active: bubble.isStreaming && !bubble.showsIndicatorOnly
                    // An unloaded Loader keeps the last item's height: the finished answer
                    // would stand taller than the same answer read back after a restart.
                    height: active && item ? item.implicitHeight : 0
                    sourceComponent: StreamingIndicator {
                        objectName: "streamingIndicatorBelow"
                        topPadding: 8
                    }
                }

                // The usage line: figures at the right, the model to their left; a tap anywhere
                // on it reports.
                Item {
                    id: usageLine
                    objectName: "usageLine"
                    readonly property real naturalWidth: bubble.usageDrawn ? usageRow.implicitWidth : 0
                    visible: bubble.usageDrawn
                    width: parent.width
                    height: bubble.usageDrawn ? usageRow.height + 4 : 0
                    clip: true

                    Row {
                        id: usageRow
                        anchors.right: parent.right
                        anchors.bottom: parent.bottom
                        spacing: modelPart.visible && figures.visible ? 8 : 0

                        Row {
                            id: modelPart
                            visible: bubble.usage.showModel === true
                            spacing: 6
                            anchors.verticalCenter: parent.verticalCenter
                            ProviderIcon {
                                visible: (bubble.usage.providerId || "") !== ""
                                providerId: bubble.usage.providerId || ""
                                size: 14
                                radius: Theme.radii.tiny
                                anchors.verticalCenter: parent.verticalCenter
                            }
                            Text {
                                objectName: "usageModel"
                                text: bubble.usage.modelText || ""
                                color: Theme.colors.secondaryText
                                font.family: Theme.fontFamily
                                font.pixelSize: Theme.type.caption
                                anchors.verticalCenter: parent.verticalCenter
                            }
                        }
                        Text {
                            id: figures
                            objectName: "usageFigures"
                            visible: bubble.usage.showFigures === true
                            text: bubble.usage.figures || ""
                            color: Theme.extra.figures
                            font.family: Theme.fontFamily
                            font.pixelSize: Theme.type.micro
                            font.weight: Font.DemiBold
                            anchors.verticalCenter: parent.verticalCenter
                        }
                    }

                    TapHandler {
                        enabled: bubble.canUsageTap
                        onTapped: bubble.usageTapped()
                    }
                }
            }
        }

        // Under a finished non-user message: the reasoning panel and the action icons.
        Loader {
            id: actionColumn
            active: bubble.showsActionColumn
            anchors.top: box.bottom
            width: parent.width
            sourceComponent: Column {
                Item {
                    visible: bubble.reasoningExpanded && bubble.hasReasoning
                    width: parent.width
                    height: visible ? reasoningPanel.height + 6 : 0
                    Rectangle {
                        id: reasoningPanel
                        objectName: "reasoningPanel"
                        x: 4
                        y: 6
                        width: parent.width - 8
                        height: reasoningText.implicitHeight + 20
                        radius: Theme.radii.field
                        color: Theme.colors.reasoningBackground
                        border.width: 1
                        border.color: Theme.colors.reasoningBorder
                        Text {
                            id: reasoningText
                            x: 10
                            y: 10
                            width: parent.width - 20
                            text: bubble.reasoningContent.trim()
                            textFormat: Text.PlainText
                            wrapMode: Text.Wrap
                            color: Theme.alpha(Theme.colors.appBarForeground, 0.85)
                            font.family: Theme.fontFamily
                            font.pixelSize: Theme.type.caption
                            lineHeight: 1.4
                        }
                    }
                }

                // Under the bubble's start; anchored, so that it follows a right-to-left layout
                // (a Column places its children at x 0 in both directions).
                Item {
                    anchors.left: parent.left
                    width: icons.width + 4
                    height: icons.height + 4
                    MessageActionIcons {
                        id: icons
                        objectName: "actionIcons"
                        anchors.left: parent.left
                        anchors.leftMargin: 4
                        y: 4
                        canShare: bubble.canShare
                        canCopy: bubble.canCopy
                        canSpeak: bubble.canSpeak
                        canEdit: bubble.canEdit
                        canToggleReasoning: bubble.canToggleReasoning
                        reasoningExpanded: bubble.reasoningExpanded
                        canMore: bubble.canMore
                        onShareRequested: bubble.shareRequested()
                        onCopyRequested: bubble.copyRequested()
                        onSpeakRequested: bubble.speakRequested()
                        onEditRequested: bubble.editRequested()
                        onToggleReasoningRequested: bubble.toggleReasoningRequested()
                        onMoreRequested: bubble.moreRequested(bubble.menuPosition())
                    }
                }
            }
        }
    }
}
