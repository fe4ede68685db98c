import QtQuick
import QtQuick.Templates as T
import Zolvi.Ui

// The bottom-sheet form of the menu: a drag handle, the optional title, then the entries as
// list rows. At most 90 % of the window high; it scrolls when longer.
SheetPopup {
    id: sheet

    property var entries: []
    property string title

    function present(items, heading) {
        entries = items || []
        title = heading || ""
        open()
    }

    cornerRadius: 20
    dragAreaHeight: 20
    maxHeight: parent ? parent.height * 0.9 : 0
    implicitHeight: sheetContent.implicitHeight

    onOpened: {
        for (let i = 0; i < sheetRepeater.count; ++i) {
            const holder = sheetRepeater.itemAt(i)
            if (holder && holder.row && holder.row.enabled) {
                holder.row.forceActiveFocus(Qt.PopupFocusReason)
                break
            }
        }
    }

    contentItem: Flickable {
        clip: true
        contentHeight: sheetContent.implicitHeight
        boundsBehavior: Flickable.StopAtBounds
        interactive: contentHeight > height

        Column {
            id: sheetContent
            width: parent.width

            Item {
                width: parent.width
                height: 20
                Rectangle {
                    anchors.centerIn: parent
                    width: 40
                    height: 4
                    radius: 2
                    color: Theme.colors.dragHandleColor
                }
            }

            Column {
                visible: sheet.title !== ""
                width: parent.width
                Text {
                    width: parent.width
                    leftPadding: 16
                    rightPadding: 16
                    topPadding: 8
                    bottomPadding: 8
                    horizontalAlignment: Text.AlignHCenter
                    text: sheet.title
                    // Labels are the user's text, never markup.
                    textFormat: Text.PlainText
                    maximumLineCount: 2
                    wrapMode: Text.Wrap
                    elide: Text.ElideRight
                    color: Theme.colors.appBarForeground
                    font.family: Theme.fontFamily
                    font.pixelSize: 14
                    font.weight: Font.DemiBold
                    Accessible.role: Accessible.Heading
                    Accessible.name: text
                }
                Rectangle { width: parent.width; height: 1; color: Theme.colors.dividerColor }
            }

            Repeater {
                id: sheetRepeater
                model: sheet.entries

                Item {
                    id: holder
                    required property var modelData
                    readonly property bool isDivider: modelData.divider === true
                    readonly property bool destructive: modelData.isDestructive === true
                    property Item row: isDivider ? null : rowLoader.item

                    width: sheetContent.width
                    height: isDivider ? 1 : 48

                    Rectangle {
                        visible: holder.isDivider
                        anchors.fill: parent
                        color: Theme.colors.dividerColor
                    }
                    Loader {
                        id: rowLoader
                        anchors.fill: parent
                        active: !holder.isDivider
                        sourceComponent: T.AbstractButton {
                            objectName: "sheetAction_" + (holder.modelData.value || "")
                            enabled: holder.modelData.enabled !== false
                            hoverEnabled: true
                            focusPolicy: Qt.StrongFocus
                            leftPadding: 16
                            rightPadding: 16
                            Accessible.role: Accessible.MenuItem
                            Accessible.name: holder.modelData.label || ""
                            Keys.onReturnPressed: clicked()
                            Keys.onEnterPressed: clicked()
                            Keys.onDownPressed: nextItemInFocusChain(true).forceActiveFocus(Qt.TabFocusReason)
                            Keys.onUpPressed: nextItemInFocusChain(false).forceActiveFocus(Qt.BacktabFocusReason)
                            onClicked: sheet.done(holder.modelData.value)

                            background: Rectangle {
                                color: parent.pressed ? Theme.alpha(Theme.colors.appBarForeground, 0.08)
                                     : (parent.hovered || parent.visualFocus) ? Theme.alpha(Theme.colors.appBarForeground, 0.04)
                                     : "transparent"
                            }
                            contentItem: Item {
                                opacity: parent.enabled ? 1 : 0.4
                                KitIcon {
                                    id: sheetGlyph
                                    anchors.verticalCenter: parent.verticalCenter
                                    visible: (holder.modelData.icon || "") !== ""
                                    glyph: holder.modelData.icon || ""
                                    filled: holder.modelData.iconFilled === true
                                    size: 24
                                    color: holder.destructive ? Theme.colors.redIconColor : Theme.colors.appBarForeground
                                }
                                Text {
                                    anchors.verticalCenter: parent.verticalCenter
                                    x: sheetGlyph.visible ? 24 + 16 : 0
                                    width: parent.width - x
                                    elide: Text.ElideRight
                                    text: holder.modelData.label || ""
                                    color: holder.destructive ? Theme.colors.redIconColor : Theme.colors.appBarForeground
                                    font.family: Theme.fontFamily
                                    font.pixelSize: 16
                                    font.weight: Font.Medium
                                }
                            }
                        }
                    }
                }
            }
            Item { width: 1; height: 8 }
        }
    }
}
