import QtQuick
import QtQuick.Templates as T
import Zolvi.Ui

// The popup form of the menu: the page behind blurred and dimmed, and a frosted panel next to
// the anchor. Any tap that no action takes closes it with nothing.
T.Popup {
    id: popup

    property Item backdropSource: null
    property var entries: []
    property string title
    property var geometry: ({ panelWidth: 200, anchor: Qt.point(0, 0), bounds: Qt.rect(0, 0, 0, 0),
                              openBelow: true, maxPanelHeight: 0, originX: 0, originY: 0 })
    property int session: 0
    signal finished(var value, int session)

    property var _chosen: null
    property int _closingSession: 0
    readonly property real _w: parent ? parent.width : 0
    readonly property real _h: parent ? parent.height : 0
    readonly property color _base: Theme.mix(Theme.colors.popupBackground, Theme.colors.surfaceColor, Theme.dark ? 0.38 : 0.14)
    readonly property color _top: Theme.mix(_base, "white", Theme.dark ? 0.05 : 0.28)
    readonly property rect panelRect: Kit.placeMenuPanel(geometry.anchor, geometry.bounds, geometry.openBelow,
                                                         Qt.size(geometry.panelWidth, panelContent.implicitHeight + 16))

    function present(items, position, heading, contextCentre, screenSize) {
        entries = items || []
        title = heading || ""
        geometry = Kit.menuGeometry(Qt.size(_w, _h), screenSize, 0, 0, position, contextCentre)
        _chosen = null
        open()
    }
    function choose(value) {
        _chosen = value
        close()
    }

    parent: T.Overlay.overlay
    x: 0
    y: 0
    width: _w
    height: _h
    padding: 0
    modal: true
    dim: true
    focus: true
    closePolicy: T.Popup.CloseOnEscape

    onAboutToHide: _closingSession = session
    onClosed: {
        const value = _chosen
        _chosen = null
        finished(value, _closingSession)
    }
    onOpened: {
        const first = panelContent.firstAction()
        if (first)
            first.forceActiveFocus(Qt.PopupFocusReason)
    }

    T.Overlay.modal: Rectangle { color: Qt.rgba(0, 0, 0, Theme.dark ? 0.30 : 0.12) }

    enter: Transition {
        ParallelAnimation {
            NumberAnimation { property: "opacity"; from: 0; to: 1; duration: 220; easing.type: Easing.OutCubic }
            NumberAnimation { target: growth; properties: "xScale,yScale"; from: 0.96; to: 1; duration: 220; easing.type: Easing.OutCubic }
            NumberAnimation { target: drop; property: "y"; from: -0.02 * popup._h; to: 0; duration: 220; easing.type: Easing.OutCubic }
        }
    }
    exit: Transition {
        ParallelAnimation {
            NumberAnimation { property: "opacity"; from: 1; to: 0; duration: 220; easing.type: Easing.InCubic }
            NumberAnimation { target: growth; properties: "xScale,yScale"; from: 1; to: 0.96; duration: 220; easing.type: Easing.InCubic }
            NumberAnimation { target: drop; property: "y"; from: 0; to: -0.02 * popup._h; duration: 220; easing.type: Easing.InCubic }
        }
    }

    background: null

    contentItem: Item {
        transform: [
            Scale {
                id: growth
                origin.x: (popup.geometry.originX + 1) / 2 * popup._w
                origin.y: (popup.geometry.originY + 1) / 2 * popup._h
            },
            Translate { id: drop }
        ]

        FrostedPane {
            objectName: "menuBackdrop"
            anchors.fill: parent
            source: popup.backdropSource
            sigma: 12
            sourceArea: Qt.rect(0, 0, popup._w, popup._h)
            tint: Qt.rgba(0, 0, 0, Theme.dark ? 0.24 : 0.10)
        }

        MouseArea {
            anchors.fill: parent
            acceptedButtons: Qt.AllButtons
            onClicked: popup.choose(null)
        }

        Item {
            id: panel
            objectName: "menuPanel"
            x: popup.panelRect.x
            y: popup.panelRect.y
            width: popup.panelRect.width
            height: popup.panelRect.height

            SoftShadow {
                anchors.fill: parent
                radius: 18
                offsetY: 14
                blur: 26
                color: Qt.rgba(0, 0, 0, Theme.dark ? 0.34 : 0.12)
            }
            SoftShadow {
                anchors.fill: parent
                radius: 18
                offsetY: 3
                blur: 8
                color: Qt.rgba(0, 0, 0, Theme.dark ? 0.16 : 0.05)
            }
            FrostedPane {
                objectName: "menuPanelFrost"
                anchors.fill: parent
                source: popup.backdropSource
                sigma: 18
                radius: 18
                sourceArea: popup.panelRect
            }
            Rectangle {
                anchors.fill: parent
                radius: 18
                antialiasing: true
                border.width: 1
                border.color: Theme.dark ? Qt.rgba(1, 1, 1, 0.12) : Qt.rgba(0, 0, 0, 0.06)
                gradient: Gradient {
                    GradientStop { position: 0; color: popup._top }
                    GradientStop { position: 1; color: popup._base }
                }
            }
            Rectangle {
                anchors.fill: parent
                anchors.margins: 1
                radius: 17
                antialiasing: true
                gradient: Gradient {
                    GradientStop { position: 0; color: Qt.rgba(1, 1, 1, Theme.dark ? 0.08 : 0.55) }
                    GradientStop { position: 0.5; color: Qt.rgba(1, 1, 1, 0) }
                }
            }

            Flickable {
                anchors.fill: parent
                anchors.margins: 8
                clip: true
                contentHeight: panelContent.implicitHeight
                boundsBehavior: Flickable.StopAtBounds
                interactive: contentHeight > height

                // Taps on the title or the padding close the menu with nothing.
                MouseArea {
                    width: parent.width
                    height: Math.max(parent.height, panelContent.implicitHeight)
                    onClicked: popup.choose(null)
                }

                Column {
                    id: panelContent
                    width: parent.width

                    function firstAction() {
                        for (let i = 0; i < entryRepeater.count; ++i) {
                            const holder = entryRepeater.itemAt(i)
                            if (holder && holder.action && holder.action.enabled)
                                return holder.action
                        }
                        return null
                    }

                    Column {
                        visible: popup.title !== ""
                        width: parent.width
                        Text {
                            objectName: "menuTitle"
                            width: parent.width
                            leftPadding: 12
                            rightPadding: 12
                            topPadding: 8
                            bottomPadding: 10
                            text: popup.title
                            // Labels are the user's text, never markup.
                            textFormat: Text.PlainText
                            maximumLineCount: 2
                            wrapMode: Text.Wrap
                            elide: Text.ElideRight
                            color: Theme.colors.secondaryText
                            font.family: Theme.fontFamily
                            font.pixelSize: 12
                            font.weight: Font.DemiBold
                            font.letterSpacing: 0.2
                            Accessible.role: Accessible.Heading
                            Accessible.name: text
                        }
                        Item {
                            width: parent.width
                            height: 9
                            Rectangle {
                                x: 6
                                y: 4
                                width: parent.width - 12
                                height: 1
                                radius: 0.5
                                color: Theme.alpha(Theme.colors.dividerColor, Theme.dark ? 0.55 : 0.65)
                            }
                        }
                    }

                    Repeater {
                        id: entryRepeater
                        model: popup.entries

                        Item {
                            id: holder
                            required property var modelData
                            readonly property bool isDivider: modelData.divider === true
                            property Item action: isDivider ? null : tileLoader.item

                            width: panelContent.width
                            height: isDivider ? 9 : tileLoader.height + 4

                            Rectangle {
                                visible: holder.isDivider
                                x: 6
                                y: 4
                                width: parent.width - 12
                                height: 1
                                radius: 0.5
                                color: Theme.alpha(Theme.colors.dividerColor, Theme.dark ? 0.55 : 0.65)
                            }
                            Loader {
                                id: tileLoader
                                active: !holder.isDivider
                                x: 6
                                y: 2
                                width: parent.width - 12
                                sourceComponent: PlatformMenuActionTile {
                                    objectName: "menuAction_" + (holder.modelData.value || "")
                                    entry: holder.modelData
                                    textColor: holder.modelData.isDestructive === true ? Theme.colors.redIconColor
                                                                                       : Theme.colors.appBarForeground
                                    onClicked: popup.choose(holder.modelData.value)
                                    Keys.onDownPressed: nextItemInFocusChain(true).forceActiveFocus(Qt.TabFocusReason)
                                    Keys.onUpPressed: nextItemInFocusChain(false).forceActiveFocus(Qt.BacktabFocusReason)
                                }
                            }
                        }
                    }
                }
            }
        }
    }
}
