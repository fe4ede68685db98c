import QtQuick
import Zolvi.Ui

// The top bar: 56 high. Behind it `background`, or a frosted pane blurring what lies under the
// bar; in front a transparent toolbar (leading, centred title, actions) at most 1000 wide.
Item {
    id: bar

    property string title
    property Item leading: null
    property list<Item> actions
    property Item background: null
    property Item backdropSource: null
    property real leadingWidth: 56
    property real titleSpacing: 16
    property bool automaticallyImplyLeading: true
    // The frosted pane's tint: the surface colour at this opacity.
    property real frostOpacity: 0.7
    // Settings pages shown as a sheet round the pane's top corners and show a drag handle.
    property real cornerRadius: 0
    property bool dragHandle: false

    // The page stack the bar's page is in; the scaffold of a pushed page hands it in.
    property Item pageStack: null

    // A back button stands in for a missing leading control on pages that can go back.
    property Item _stack: null
    readonly property Item _effectiveStack: pageStack !== null ? pageStack : _stack
    readonly property bool _impliedBack: automaticallyImplyLeading && leading === null
                                         && _effectiveStack !== null && _effectiveStack.depth > 1
    function _findStack() { _stack = Kit.enclosingStackView(bar) }
    Component.onCompleted: {
        _findStack()
        _mount()
    }
    onParentChanged: _findStack()
    onVisibleChanged: if (visible) _findStack()

    implicitHeight: 56
    height: 56

    function _mount() {
        if (background) {
            background.parent = backgroundSlot
            background.anchors.fill = backgroundSlot
        }
        if (leading) {
            leading.parent = leadingHolder
            leading.anchors.centerIn = leadingHolder
        }
    }
    onBackgroundChanged: _mount()
    onLeadingChanged: _mount()

    Item {
        id: backgroundSlot
        anchors.fill: parent
    }

    FrostedPane {
        objectName: "appBarFrost"
        anchors.fill: parent
        visible: bar.background === null
        source: bar.backdropSource
        sigma: 10
        tint: Theme.alpha(Theme.colors.surfaceColor, bar.frostOpacity)
        radius: bar.cornerRadius
        roundBottom: false
    }

    Rectangle {
        visible: bar.dragHandle
        anchors.horizontalCenter: parent.horizontalCenter
        y: 6
        width: 40
        height: 5
        radius: 2.5
        color: Theme.colors.dragHandleColor
    }

    MaxContentWidth {
        anchors.fill: parent
        maxWidth: 1000

        Item {
            id: toolbar
            anchors.fill: parent

            Item {
                id: leadingSlot
                // Anchored, not placed, so that a right-to-left layout moves it to the right.
                anchors.left: parent.left
                width: bar.leading || bar._impliedBack ? bar.leadingWidth : 0
                height: parent.height
                Item {
                    id: leadingHolder
                    anchors.fill: parent
                }
                NavBackButton {
                    anchors.centerIn: parent
                    visible: bar._impliedBack
                }
            }

            Row {
                id: actionsRow
                anchors.right: parent.right
                anchors.rightMargin: 8
                anchors.verticalCenter: parent.verticalCenter
                spacing: 4
                children: bar.actions
            }

            Text {
                readonly property real side: Math.max(leadingSlot.width, actionsRow.width + 8) + bar.titleSpacing
                anchors.centerIn: parent
                width: Math.max(0, parent.width - 2 * side)
                horizontalAlignment: Text.AlignHCenter
                elide: Text.ElideRight
                text: bar.title
                color: Theme.colors.appBarForeground
                font.family: Theme.fontFamily
                font.pixelSize: 17
                font.weight: Font.DemiBold
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }
        }
    }
}
