import QtQuick
import QtQuick.Templates as T
import Zolvi.Ui

// A modal alert: a title, a message (`text`) or any `content`, and a row of `actions` (the
// kit's buttons) at the bottom right. Callers close it from their actions.
T.Dialog {
    id: dialog

    property string text
    property Item content: null
    property list<Item> actions
    // The title and the actions follow the reading direction (the dialog lies in the window's
    // overlay, outside the mirroring of the page that opened it).
    property bool rightToLeft: false
    // Lines of the title before it is cut with an ellipsis.
    property int titleMaximumLineCount: 1000

    parent: T.Overlay.overlay
    anchors.centerIn: parent
    width: Math.min(parent ? parent.width - 48 : 400, Math.max(320, implicitWidth))
    // Templates have no implicit size of their own: without these the dialog is 0 x 0, draws no
    // background and lays its header, content and footer over each other.
    // The title's width comes from its metrics, not from the wrapping header (whose implicit
    // width follows the width it is given, a binding loop).
    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset,
                            implicitContentWidth + leftPadding + rightPadding,
                            dialog.title !== "" ? titleMetrics.advanceWidth + 48 : 0, implicitFooterWidth)
    implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset,
                             implicitContentHeight + topPadding + bottomPadding
                             + (implicitHeaderHeight > 0 ? implicitHeaderHeight + spacing : 0)
                             + (implicitFooterHeight > 0 ? implicitFooterHeight + spacing : 0))
    modal: true
    focus: true
    padding: 24
    topPadding: 16
    closePolicy: T.Popup.CloseOnEscape
    font.family: Theme.fontFamily

    T.Overlay.modal: Rectangle { color: Qt.rgba(0, 0, 0, Theme.dark ? 0.5 : 0.32) }

    enter: Transition { NumberAnimation { property: "opacity"; from: 0; to: 1; duration: 150 } }
    exit: Transition { NumberAnimation { property: "opacity"; from: 1; to: 0; duration: 120 } }

    background: Item {
        SoftShadow {
            anchors.fill: parent
            radius: 14
            offsetY: 8
            blur: 24
            color: Qt.rgba(0, 0, 0, Theme.dark ? 0.4 : 0.16)
        }
        Rectangle {
            anchors.fill: parent
            radius: 14
            color: Theme.colors.surfaceColor
        }
    }

    TextMetrics {
        id: titleMetrics
        text: dialog.title
        font.family: Theme.fontFamily
        font.pixelSize: 18
        font.weight: Font.DemiBold
    }
    TextMetrics {
        id: messageMetrics
        text: dialog.text
        font.family: Theme.fontFamily
        font.pixelSize: 15
    }

    header: Text {
        visible: dialog.title !== ""
        LayoutMirroring.enabled: dialog.rightToLeft
        horizontalAlignment: Text.AlignLeft
        leftPadding: 24
        rightPadding: 24
        topPadding: 22
        text: dialog.title
        // Titles carry the user's labels: never markup.
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        maximumLineCount: dialog.titleMaximumLineCount
        elide: Text.ElideRight
        color: Theme.colors.appBarForeground
        font.family: Theme.fontFamily
        font.pixelSize: 18
        font.weight: Font.DemiBold
    }

    contentItem: Item {
        implicitWidth: dialog.content ? dialog.content.implicitWidth : Math.min(messageMetrics.advanceWidth, 480)
        implicitHeight: dialog.content ? dialog.content.implicitHeight : message.implicitHeight

        Text {
            id: message
            visible: dialog.content === null
            LayoutMirroring.enabled: dialog.rightToLeft
            horizontalAlignment: Text.AlignLeft
            width: parent.width
            text: dialog.text
            wrapMode: Text.Wrap
            color: Theme.colors.appBarForeground
            font.family: Theme.fontFamily
            font.pixelSize: 15
            lineHeight: 1.3
        }
        Item {
            id: contentHolder
            anchors.fill: parent
            children: dialog.content ? [dialog.content] : []
            onWidthChanged: if (dialog.content) dialog.content.width = width
            onChildrenChanged: if (dialog.content) dialog.content.width = width
        }
    }

    footer: Item {
        LayoutMirroring.enabled: dialog.rightToLeft
        LayoutMirroring.childrenInherit: true
        implicitHeight: actionRow.implicitHeight + 24
        visible: dialog.actions.length > 0
        Row {
            id: actionRow
            anchors.right: parent.right
            anchors.rightMargin: 24
            anchors.top: parent.top
            spacing: 8
            children: dialog.actions
        }
    }
}
