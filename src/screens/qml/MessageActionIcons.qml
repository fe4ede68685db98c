import QtQuick
import Zolvi.Ui
import Zolvi.Screens

// The row of actions under a message, each only when offered: share, copy, speak, edit, the
// reasoning toggle and more. Tooltips are in the interface language.
Row {
    id: row

    property bool canShare: false
    property bool canCopy: false
    property bool canSpeak: false
    property bool canEdit: false
    property bool canToggleReasoning: false
    property bool reasoningExpanded: false
    property bool canMore: false

    signal shareRequested()
    signal copyRequested()
    signal speakRequested()
    signal editRequested()
    signal toggleReasoningRequested()
    // `anchor`: the more icon, for placing a menu.
    signal moreRequested(Item anchor)

    // Bindings re-read texts when the language changes.
    readonly property int _revision: MessageDisplay.revision
    function _tr(key) { return _revision, MessageDisplay.tr(key) }

    spacing: 0

    MessageActionIcon {
        objectName: "actionShare"
        visible: row.canShare
        glyph: "share"
        tooltip: row._tr("actionShare")
        onTriggered: row.shareRequested()
    }
    MessageActionIcon {
        objectName: "actionCopy"
        visible: row.canCopy
        glyph: "copy"
        tooltip: row._tr("actionCopy")
        onTriggered: row.copyRequested()
    }
    MessageActionIcon {
        objectName: "actionSpeak"
        visible: row.canSpeak
        glyph: "speaker"
        tooltip: row._tr("actionSpeak")
        onTriggered: row.speakRequested()
    }
    MessageActionIcon {
        objectName: "actionEdit"
        visible: row.canEdit
        glyph: "edit"
        tooltip: row._tr("actionEdit")
        onTriggered: row.editRequested()
    }
    MessageActionIcon {
        objectName: "actionReasoning"
        visible: row.canToggleReasoning
        svgAsset: "qrc:/zolvi/assets/icons/reasoning.svg"
        highlighted: row.reasoningExpanded
        tooltip: row._tr(row.reasoningExpanded ? "actionHideReasoning" : "actionShowReasoning")
        onTriggered: row.toggleReasoningRequested()
    }
    MessageActionIcon {
        id: more
        objectName: "actionMore"
        visible: row.canMore
        glyph: "more-vertical"
        tooltip: row._tr("actionMoreOptions")
        onTriggered: row.moreRequested(more)
    }
}
