import QtQuick
import Zolvi.Ui

// The developer section's storage inspector: the total, then one row per folder (its name and
// size over its path) that expands to its files, largest first. `report` is the settings
// screen's storageReportForView.
PlatformAlertDialog {
    id: dialog

    property var report: ({ totalText: "", directories: [] })
    property string emptyText
    property string dismissText

    content: Flickable {
        id: scroller
        objectName: "inspectorScroller"
        implicitWidth: 520
        implicitHeight: Math.min(500, body.implicitHeight)
        contentHeight: body.implicitHeight
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        LayoutMirroring.enabled: dialog.rightToLeft
        LayoutMirroring.childrenInherit: true

        Column {
            id: body
            width: scroller.width
            spacing: 8

            Text {
                objectName: "inspectorTotal"
                width: parent.width
                horizontalAlignment: Text.AlignLeft
                text: dialog.report.totalText
                color: Theme.colors.appBarForeground
                font.family: Theme.fontFamily
                font.pixelSize: Theme.type.title
                font.weight: Font.Bold
            }

            Repeater {
                model: dialog.report.directories

                Column {
                    id: folder
                    required property var modelData
                    property bool expanded: false
                    objectName: "inspectorFolder"
                    width: body.width

                    PlatformListRow {
                        objectName: "inspectorFolderRow"
                        width: parent.width
                        dense: true
                        title: folder.modelData.title
                        subtitle: folder.modelData.path
                        tapAction: function() { folder.expanded = !folder.expanded }
                        trailing: KitIcon {
                            glyph: folder.expanded ? "up-arrow" : "down-arrow"
                            size: 16
                            color: Theme.colors.secondaryText
                        }
                    }
                    Text {
                        objectName: "inspectorEmpty"
                        visible: folder.expanded && folder.modelData.empty
                        width: parent.width
                        leftPadding: 28
                        rightPadding: 14
                        horizontalAlignment: Text.AlignLeft
                        text: dialog.emptyText
                        color: Theme.colors.secondaryText
                        font.family: Theme.fontFamily
                        font.pixelSize: Theme.type.caption
                    }
                    Repeater {
                        model: folder.expanded ? folder.modelData.files : []

                        Item {
                            id: fileRow
                            required property var modelData
                            objectName: "inspectorFile"
                            width: folder.width
                            height: Math.max(fileName.implicitHeight, fileSize.implicitHeight) + 6

                            Text {
                                id: fileName
                                anchors.left: parent.left
                                anchors.leftMargin: 28
                                anchors.right: fileSize.left
                                anchors.rightMargin: 12
                                anchors.verticalCenter: parent.verticalCenter
                                horizontalAlignment: Text.AlignLeft
                                text: fileRow.modelData.name
                                elide: Text.ElideMiddle
                                color: Theme.colors.appBarForeground
                                font.family: Theme.fontFamily
                                font.pixelSize: Theme.type.caption
                            }
                            Text {
                                id: fileSize
                                anchors.right: parent.right
                                anchors.rightMargin: 14
                                anchors.verticalCenter: parent.verticalCenter
                                text: fileRow.modelData.size
                                color: Theme.colors.secondaryText
                                font.family: Theme.fontFamily
                                font.pixelSize: Theme.type.caption
                            }
                        }
                    }
                }
            }
        }
    }

    actions: [
        PlatformElevatedButton {
            objectName: "dismissInspector"
            text: dialog.dismissText
            onClicked: dialog.close()
        }
    ]
}
