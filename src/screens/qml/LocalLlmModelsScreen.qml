import QtQuick
import QtQuick.Shapes
import Zolvi.Ui
import Zolvi.Screens

// The local models page: a notice while the host has no runtime, then one card per on-device
// model this machine may hold (name, model spec, description) with its download or delete
// control.
PlatformSettingsPageScaffold {
    id: page
    objectName: "localModelsPage"

    // The settings screen gives `shell`; a test may give `localModels` of its own instead.
    property SettingsScreenState shell: null
    property string language
    property LocalLlmModelsState localModels: ownState
    property bool rightToLeft: shell ? shell.rightToLeft : false
    readonly property var texts: localModels.texts
    property string pendingDelete

    title: texts.localModels
    asSheet: true
    LayoutMirroring.enabled: rightToLeft
    LayoutMirroring.childrenInherit: true

    leading: PlatformIconButton {
        objectName: "backButton"
        iconName: page.rightToLeft ? "chevron-right" : "chevron-left"
        tooltip: page.texts.backTooltip
        onClicked: page.localModels.goBack()
    }
    actions: [
        PlatformIconButton {
            objectName: "closeButton"
            iconName: "close-circle"
            tooltip: page.texts.closeTooltip
            onClicked: page.localModels.goBack()
        }
    ]

    LocalLlmModelsState {
        id: ownState
        shell: page.shell
    }

    Connections {
        target: page.localModels
        function onMessageShown(message, isError) { snackbar.show(message, isError) }
        function onDownloadFailed(title, body) {
            failureDialog.title = title
            failureDialog.text = body
            failureDialog.open()
        }
    }

    PlatformSpinner {
        objectName: "loadingIndicator"
        anchors.centerIn: parent
        visible: page.localModels.loading
    }

    Column {
        anchors.fill: parent
        spacing: 8
        visible: !page.localModels.loading

        Rectangle {
            id: notice
            objectName: "runtimeNotice"
            visible: !page.localModels.runtimeAvailable
            width: parent.width
            height: noticeText.implicitHeight + 24
            radius: Theme.radii.field
            color: Theme.alpha(Theme.extra.warning, Theme.dark ? 0.18 : 0.12)
            border.color: Theme.alpha(Theme.extra.warning, 0.45)

            Text {
                id: noticeText
                objectName: "runtimeNoticeText"
                anchors.fill: parent
                anchors.margins: 12
                text: page.texts.localRuntimeUnavailable
                wrapMode: Text.Wrap
                verticalAlignment: Text.AlignVCenter
                horizontalAlignment: Text.AlignLeft
                color: Theme.extra.warningText
                font.family: Theme.fontFamily
                font.pixelSize: Theme.type.body
                Accessible.role: Accessible.AlertMessage
                Accessible.name: text
            }
        }

        ListView {
            id: list
            objectName: "localModelList"
            width: parent.width
            height: parent.height - (notice.visible ? notice.height + parent.spacing : 0)
            clip: true
            spacing: 8
            boundsBehavior: Flickable.StopAtBounds
            model: page.localModels.models

            delegate: PlatformCard {
                id: card
                required property string spec
                required property string displayName
                required property string description
                required property bool deleting
                required property string action
                required property string actionTooltip
                required property real progress
                objectName: "localModelCard"
                width: ListView.view.width

                Item {
                    width: parent.width
                    height: Math.max(details.implicitHeight, 48) + 8

                    Column {
                        id: details
                        anchors.left: parent.left
                        anchors.right: badge.left
                        anchors.leftMargin: 6
                        anchors.rightMargin: 10
                        anchors.verticalCenter: parent.verticalCenter
                        spacing: 3
                        Text {
                            objectName: "localModelName"
                            width: parent.width
                            text: card.displayName
                            elide: Text.ElideRight
                            horizontalAlignment: Text.AlignLeft
                            color: Theme.colors.appBarForeground
                            font.family: Theme.fontFamily
                            font.pixelSize: Theme.type.bodyLarge
                            font.weight: Font.Medium
                        }
                        Text {
                            objectName: "localModelSpec"
                            width: parent.width
                            text: card.spec
                            elide: Text.ElideMiddle
                            horizontalAlignment: Text.AlignLeft
                            color: Theme.colors.secondaryText
                            font.family: Theme.monoFontFamily
                            font.pixelSize: Theme.type.caption
                        }
                        Text {
                            objectName: "localModelDescription"
                            visible: text !== ""
                            width: parent.width
                            text: card.description
                            wrapMode: Text.Wrap
                            horizontalAlignment: Text.AlignLeft
                            color: Theme.colors.appBarForeground
                            font.family: Theme.fontFamily
                            font.pixelSize: Theme.type.label
                        }
                        Text {
                            objectName: "localModelDeleting"
                            visible: card.deleting
                            width: parent.width
                            text: page.texts.deletingStatus
                            horizontalAlignment: Text.AlignLeft
                            color: Theme.error
                            font.family: Theme.fontFamily
                            font.pixelSize: Theme.type.caption
                        }
                    }

                    // The control in a round badge tinted with the primary colour: a ring while
                    // the model downloads or is deleted, else a button.
                    Rectangle {
                        id: badge
                        anchors.right: parent.right
                        anchors.rightMargin: 4
                        anchors.verticalCenter: parent.verticalCenter
                        width: 44
                        height: 44
                        radius: Theme.radii.pill
                        color: Theme.alpha(Theme.primary, 0.15)

                        Shape {
                            id: ring
                            objectName: "localModelProgress"
                            visible: card.action === "progress"
                            anchors.centerIn: parent
                            width: 20
                            height: 20
                            readonly property bool determinate: card.progress >= 0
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
                                    sweepAngle: ring.determinate ? 360 * card.progress : 270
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
                        PlatformIconButton {
                            objectName: "localModelAction"
                            visible: card.action !== "progress"
                            anchors.centerIn: parent
                            iconName: card.action === "delete" ? "delete" : "download"
                            iconSize: 20
                            iconColor: card.action === "delete" ? Theme.error : Theme.primary
                            tooltip: card.actionTooltip
                            enabled: card.action !== "unavailable"
                            Accessible.name: card.actionTooltip + " " + card.displayName
                            onClicked: {
                                if (card.action === "delete") {
                                    page.pendingDelete = card.spec
                                    confirmDelete.open()
                                } else {
                                    page.localModels.downloadModel(card.spec)
                                }
                            }
                        }
                    }
                }
            }
        }
    }

    PlatformAlertDialog {
        id: confirmDelete
        objectName: "deleteConfirmation"
        title: page.texts.deleteModel
        text: page.texts.deleteModelConfirmLocal
        onClosed: page.pendingDelete = ""
        actions: [
            PlatformElevatedButton {
                objectName: "cancelDelete"
                text: page.texts.cancel
                onClicked: confirmDelete.close()
            },
            PlatformAlertButton {
                objectName: "confirmDelete"
                text: page.texts.delete
                onClicked: {
                    const spec = page.pendingDelete
                    confirmDelete.close()
                    if (spec !== "")
                        page.localModels.removeModel(spec)
                }
            }
        ]
    }

    PlatformAlertDialog {
        id: failureDialog
        objectName: "downloadFailureDialog"
        actions: [
            PlatformElevatedButton {
                objectName: "failureOk"
                text: page.texts.ok
                onClicked: failureDialog.close()
            }
        ]
    }

    Snackbar {
        id: snackbar
        objectName: "snackbar"
        parent: page
    }
}
