import QtQuick
import QtQuick.Templates as T
import Zolvi.Ui

// A page: the bar on top and the body below it, or behind it with `extendBodyBehindAppBar`.
Item {
    id: scaffold

    property PlatformAppBar appBar: null
    property bool extendBodyBehindAppBar: false
    // Pages shown in a sheet round their top corners.
    property real topCornerRadius: 0
    default property alias body: bodyArea.data
    // What the bar's frosted pane blurs: the page background and the body.
    readonly property alias backdrop: page
    // Set when this page was pushed on a page stack.
    readonly property Item _pageStack: T.StackView.view

    onAppBarChanged: {
        if (appBar && !appBar.backdropSource)
            appBar.backdropSource = page
    }
    Component.onCompleted: {
        if (appBar && !appBar.backdropSource)
            appBar.backdropSource = page
    }

    Item {
        id: page
        anchors.fill: parent

        PartlyRoundedRect {
            anchors.fill: parent
            radius: scaffold.topCornerRadius
            roundBottom: false
            color: Theme.colors.scaffoldBackground
        }
        Item {
            id: bodyArea
            anchors.fill: parent
            anchors.topMargin: scaffold.appBar && !scaffold.extendBodyBehindAppBar ? scaffold.appBar.height : 0
        }
    }

    Item {
        id: barSlot
        z: 1
        width: scaffold.width
        height: scaffold.appBar ? scaffold.appBar.height : 0
        children: scaffold.appBar ? [scaffold.appBar] : []
    }
    Binding {
        target: scaffold.appBar
        property: "pageStack"
        value: scaffold._pageStack
        when: scaffold.appBar !== null && scaffold._pageStack !== null
    }
    Binding {
        target: scaffold.appBar
        property: "width"
        value: scaffold.width
        when: scaffold.appBar !== null
    }
}
