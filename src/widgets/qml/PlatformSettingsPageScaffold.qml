import QtQuick
import Zolvi.Ui

// The frame of settings-like pages: a frosted bar with the title over a body that starts 16
// below it, padded and centred at `maxWidth`. As a sheet, the bar's top corners are rounded and
// it carries a drag handle.
PlatformScaffold {
    id: page

    property string title
    property Item leading: null
    property list<Item> actions
    property bool asSheet: false
    property real maxWidth: 500
    default property alias content: bodyBox.data

    extendBodyBehindAppBar: true
    topCornerRadius: asSheet ? 20 : 0

    appBar: PlatformAppBar {
        title: page.title
        leading: page.leading
        actions: page.actions
        frostOpacity: 0.78
        cornerRadius: page.asSheet ? 20 : 0
        dragHandle: page.asSheet
    }

    body: MaxContentWidth {
        anchors.fill: parent
        anchors.leftMargin: 8
        anchors.rightMargin: 8
        anchors.bottomMargin: 16
        anchors.topMargin: 56 + 16
        maxWidth: page.maxWidth

        Item {
            id: bodyBox
            anchors.fill: parent
        }
    }
}
