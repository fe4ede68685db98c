import QtQuick
import QtQuick.Shapes
import QtQuick.Templates as T
import Zolvi.Ui
import Zolvi.Screens

// One model of the selection sheet: name, provider, on-device status, popularity and prices;
// then the on-device control, the favourite star and the info button on the price tint.
// Every cell is as tall as the tallest.
Rectangle {
    id: row

    required property int index
    required property string endpointId
    required property string display
    required property string providerLabel
    required property string tokensText
    required property string inputCostText
    required property string outputCostText
    required property bool isFavorite
    required property color tint
    required property bool isLocal
    required property string localStatus
    required property bool localStatusIsError
    required property string localAction
    required property string localActionTooltip
    required property real progress
    required property bool dimmed
    property ModelSelectionSheetState sheetState: null
    property bool fromFavorites: false
    property bool showDivider: false
    property color dividerColor: Theme.colors.lightDividerColor
    // The favourites list lets rows be dragged to a new place after a long press.
    property bool draggable: false
    readonly property bool dragging: pointer.dragging
    signal infoRequested(string endpointId)
    // Scene y of the pointer while a row is dragged.
    signal dragStarted(real sceneY)
    signal dragMoved(real sceneY)
    signal dragEnded(real sceneY)

    readonly property bool hasMeta: tokensText !== "" || inputCostText !== "" || outputCostText !== ""

    implicitWidth: 480
    implicitHeight: Math.max(main.implicitHeight, 44) + (showDivider ? 1 : 0)
    color: Theme.colors.surfaceColor

    T.AbstractButton {
        id: main
        objectName: "modelRowMain"
        anchors.left: parent.left
        anchors.right: controls.left
        anchors.top: parent.top
        height: parent.height - (row.showDivider ? 1 : 0)
        implicitHeight: texts.implicitHeight + topPadding + bottomPadding
        leftPadding: 16
        rightPadding: 16
        topPadding: 10
        bottomPadding: 10
        hoverEnabled: true
        focusPolicy: Qt.StrongFocus
        opacity: row.dimmed ? 0.86 : 1

        Accessible.role: Accessible.Button
        Accessible.name: row.display
        Accessible.description: row.providerLabel
        Keys.onReturnPressed: main.clicked()
        Keys.onEnterPressed: main.clicked()
        onClicked: if (row.sheetState) row.sheetState.selectEndpoint(row.endpointId, row.fromFavorites)

        // Pointer input of the cell: a tap selects; in the favourites list a long press picks
        // the row up and the release drops it.
        MouseArea {
            id: pointer
            property bool dragging: false
            anchors.fill: parent
            hoverEnabled: true
            preventStealing: dragging
            onClicked: main.clicked()
            onPressAndHold: (mouse) => {
                if (!row.draggable) {
                    mouse.accepted = false // a long press still selects
                    return
                }
                dragging = true
                row.dragStarted(mapToItem(null, mouse.x, mouse.y).y)
            }
            onPositionChanged: (mouse) => {
                if (dragging)
                    row.dragMoved(mapToItem(null, mouse.x, mouse.y).y)
            }
            onReleased: (mouse) => {
                if (!dragging)
                    return
                dragging = false
                row.dragEnded(mapToItem(null, mouse.x, mouse.y).y)
            }
            onCanceled: {
                if (dragging) {
                    dragging = false
                    row.dragEnded(-1)
                }
            }
        }

        background: Rectangle {
            color: pointer.pressed ? Theme.alpha(Theme.colors.appBarForeground, 0.06)
                 : pointer.containsMouse ? Theme.alpha(Theme.colors.appBarForeground, 0.03) : "transparent"
            FocusRing {
                visible: main.visualFocus
                anchors.margins: 2
                cornerRadius: 6
            }
        }

        contentItem: Column {
            id: texts
            spacing: 4
            Text {
                objectName: "modelName"
                width: parent.width
                text: row.display
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignLeft
                color: Theme.colors.appBarForeground
                font.family: Theme.fontFamily
                font.pixelSize: Theme.type.body
            }
            Text {
                objectName: "modelProvider"
                width: parent.width
                text: row.providerLabel
                elide: Text.ElideRight
                horizontalAlignment: Text.AlignLeft
                color: Theme.colors.secondaryText
                font.family: Theme.fontFamily
                font.pixelSize: Theme.type.caption
            }
            Text {
                objectName: "localStatus"
                visible: row.isLocal
                width: parent.width
                text: row.localStatus
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignLeft
                color: row.localStatusIsError ? Theme.error : Theme.colors.secondaryText
                font.family: Theme.fontFamily
                font.pixelSize: Theme.type.caption
            }
            Flow {
                objectName: "metaRow"
                visible: row.hasMeta
                width: parent.width
                spacing: 12
                Repeater {
                    model: [
                        { glyph: "flame", text: row.tokensText },
                        { glyph: "up-arrow", text: row.inputCostText },
                        { glyph: "down-arrow", text: row.outputCostText }
                    ].filter((item) => item.text !== "")
                    Row {
                        required property var modelData
                        spacing: 4
                        KitIcon {
                            anchors.verticalCenter: parent.verticalCenter
                            glyph: parent.modelData.glyph
                            size: 14
                            color: Theme.colors.appBarForeground
                        }
                        Text {
                            anchors.verticalCenter: parent.verticalCenter
                            text: parent.modelData.text
                            color: Theme.colors.appBarForeground
                            font.family: Theme.fontFamily
                            font.pixelSize: Theme.type.body
                        }
                    }
                }
            }
        }
    }

    Row {
        id: controls
        anchors.right: parent.right
        anchors.top: parent.top
        height: main.height

        // The on-device control: a ring while it downloads or is deleted, else a button.
        Item {
            visible: row.isLocal
            width: visible ? 44 : 0
            height: parent.height

            Rectangle {
                objectName: "localProgress"
                visible: row.localAction === "progress"
                anchors.centerIn: parent
                width: 44
                height: 44
                radius: Theme.radii.pill
                color: Theme.alpha(Theme.primary, 0.15)

                Shape {
                    id: ring
                    anchors.centerIn: parent
                    width: 20
                    height: 20
                    readonly property bool determinate: row.progress >= 0
                    ShapePath {
                        strokeColor: Theme.primary
                        strokeWidth: 3
                        fillColor: "transparent"
                        capStyle: ShapePath.RoundCap
                        PathAngleArc {
                            centerX: 10
                            centerY: 10
                            radiusX: 8.5
                            radiusY: 8.5
                            startAngle: -90
                            sweepAngle: ring.determinate ? 360 * row.progress : 270
                        }
                    }
                    RotationAnimator on rotation {
                        running: !ring.determinate && ring.visible
                        from: 0
                        to: 360
                        duration: 900
                        loops: Animation.Infinite
                    }
                }
            }
            PlatformIconButton {
                objectName: "localAction"
                visible: row.localAction !== "progress" && row.isLocal
                anchors.centerIn: parent
                iconName: row.localAction === "delete" ? "delete" : "download"
                iconSize: 20
                iconColor: row.localAction === "delete" ? Theme.error : Theme.colors.appBarForeground
                tooltip: row.localActionTooltip
                enabled: row.localAction !== "unavailable"
                onClicked: {
                    if (!row.sheetState)
                        return
                    if (row.localAction === "delete")
                        row.sheetState.requestDeleteLocalModel(row.endpointId)
                    else
                        row.sheetState.downloadLocalModel(row.endpointId)
                }
            }
        }

        Item {
            width: 44
            height: parent.height
            PlatformIconButton {
                objectName: "favoriteStar"
                anchors.centerIn: parent
                iconName: "star"
                iconSize: 20
                iconColor: row.isFavorite ? Theme.extra.favorite : Theme.colors.appBarForeground
                tooltip: row.sheetState ? row.sheetState.tr("favoritesTab") : ""
                Accessible.checkable: true
                Accessible.checked: row.isFavorite
                onClicked: if (row.sheetState) row.sheetState.toggleFavorite(row.endpointId)
                contentItem: Item {
                    KitIcon {
                        anchors.centerIn: parent
                        glyph: "star"
                        size: 20
                        filled: row.isFavorite
                        color: row.isFavorite ? Theme.extra.favorite : Theme.colors.appBarForeground
                    }
                }
            }
        }

        Rectangle {
            objectName: "costTint"
            width: 48
            height: parent.height
            color: row.tint
            PlatformIconButton {
                objectName: "infoButton"
                anchors.centerIn: parent
                iconName: "info"
                iconSize: 20
                tooltip: row.display
                onClicked: row.infoRequested(row.endpointId)
            }
        }
    }

    Rectangle {
        visible: row.showDivider
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        height: 1
        color: row.dividerColor
    }
}
