import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Dialogs
import QtQuick.Templates as T
import Zolvi.Ui
import Zolvi.Screens

// The bar that replaces the message input while an inline editor is open: the formatting
// toolbar (inert for a title), the find bar, and Undo, Redo, Cancel and Save. The formatting
// applies to `target`, the open editor's view.
Rectangle {
    id: area
    objectName: "editorToolbarArea"

    required property NoteEditorState editor
    property InlineEditor target: null
    property bool usePopupMenus: true
    readonly property InlineEditorController controller: editor.controller
    readonly property bool titleMode: controller !== null && controller.titleMode
    property bool findOpen: false

    color: Theme.colors.surfaceColor
    implicitHeight: column.implicitHeight + 1

    function tr(key) { return editor.tr(key) }
    function _start() { return target ? target.textEdit.selectionStart : 0 }
    function _end() { return target ? target.textEdit.selectionEnd : 0 }
    // Re-read whenever the document, its formats or the selection change.
    readonly property int _watch: (controller ? controller.revision : 0)
                                  + (target ? target.textEdit.selectionStart + target.textEdit.selectionEnd
                                              + target.textEdit.cursorPosition : 0)
    function _inlineOn(key, value) {
        return _watch, controller !== null && controller.inlineValue(key, _start(), _end()) === (value === undefined ? true : value)
    }
    function _lineOn(key, value) {
        return _watch, controller !== null && controller.lineValue(key, _start()) === (value === undefined ? true : value)
    }
    function _refocus() { if (target) target.textEdit.forceActiveFocus() }
    function toggleLine(key, value) {
        controller.toggleLine(key, value === undefined ? true : value, _start(), _end())
        _refocus()
    }
    function openFind() {
        findOpen = true
        findField.forceActiveFocus()
        findField.selectAll()
    }
    function findNext(backwards) {
        if (!controller || findField.text === "")
            return
        const from = backwards ? _start() : _end()
        const found = controller.find(findField.text, from, backwards)
        if (found.start === undefined) {
            findField.noMatch = true
            return
        }
        findField.noMatch = false
        target.textEdit.select(found.start, found.end)
    }

    Connections {
        target: area.target
        function onFindRequested() { area.openFind() }
    }

    Rectangle {
        width: parent.width
        height: 1
        color: Theme.colors.dividerColor
    }

    // A toolbar button: a glyph or a short label; drawn filled while its format is on.
    component ToolButton: T.AbstractButton {
        id: button
        property string glyph
        property string label
        property bool on: false
        property string tip
        property bool bold: false
        property bool italic: false
        property color swatch: "transparent"
        implicitWidth: Math.max(32, labelText.implicitWidth + 14)
        implicitHeight: 32
        hoverEnabled: true
        focusPolicy: Qt.NoFocus
        Accessible.role: Accessible.Button
        Accessible.name: tip
        Accessible.checkable: true
        Accessible.checked: on
        ToolTip.visible: hovered && tip !== "" && Window.window !== null
        ToolTip.text: tip
        ToolTip.delay: 600
        background: Rectangle {
            radius: 6
            color: button.on ? Theme.colors.buttonColor
                             : button.hovered ? Theme.alpha(Theme.colors.appBarForeground, 0.06) : "transparent"
        }
        contentItem: Item {
            KitIcon {
                visible: button.glyph !== ""
                anchors.centerIn: parent
                glyph: button.glyph
                size: 18
                color: button.on ? Theme.colors.primaryAccent : Theme.colors.appBarForeground
            }
            Text {
                id: labelText
                visible: button.label !== ""
                anchors.centerIn: parent
                text: button.label
                color: button.on ? Theme.colors.primaryAccent : Theme.colors.appBarForeground
                font.family: Theme.fontFamily
                font.pixelSize: 15
                font.bold: button.bold
                font.italic: button.italic
                textFormat: Text.PlainText
            }
            Rectangle {
                visible: button.swatch.a > 0
                anchors.horizontalCenter: parent.horizontalCenter
                anchors.bottom: parent.bottom
                anchors.bottomMargin: 4
                width: 16
                height: 3
                color: button.swatch
            }
        }
    }
    // Cancel and Save: a glyph and a label; Save filled in the accent colour.
    component ActionButton: T.AbstractButton {
        id: action
        property string glyph
        property bool primary: false
        implicitWidth: actionRow.implicitWidth + 24
        implicitHeight: 34
        hoverEnabled: true
        opacity: enabled ? 1 : 0.5
        Accessible.role: Accessible.Button
        Accessible.name: text
        background: Rectangle {
            radius: 17
            color: action.primary ? Theme.colors.primaryAccent
                                  : action.hovered ? Theme.alpha(Theme.colors.appBarForeground, 0.06) : "transparent"
            border.width: action.primary ? 0 : 1
            border.color: Theme.colors.buttonBorderColor
        }
        contentItem: Item {
            Row {
                id: actionRow
                anchors.centerIn: parent
                spacing: 6
                KitIcon {
                    anchors.verticalCenter: parent.verticalCenter
                    glyph: action.glyph
                    size: 16
                    color: action.primary ? "white" : Theme.colors.appBarForeground
                }
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    text: action.text
                    color: action.primary ? "white" : Theme.colors.appBarForeground
                    font.family: Theme.fontFamily
                    font.pixelSize: 14
                    font.weight: Font.Medium
                }
            }
        }
    }
    component GroupDivider: Rectangle {
        width: 1
        height: 20
        anchors.verticalCenter: parent ? parent.verticalCenter : undefined
        color: Theme.colors.dividerColor
    }

    Column {
        id: column
        y: 1
        width: parent.width
        topPadding: 4
        bottomPadding: 4

        Flickable {
            id: formatting
            objectName: "formattingToolbar"
            width: parent.width
            height: 36
            contentWidth: buttons.implicitWidth + 16
            flickableDirection: Flickable.HorizontalFlick
            boundsBehavior: Flickable.StopAtBounds
            clip: true
            opacity: area.titleMode ? 0.4 : 1
            enabled: !area.titleMode && area.controller !== null

            Row {
                id: buttons
                x: 8
                height: parent.height
                spacing: 2

                ToolButton {
                    objectName: "toolFont"
                    label: "Aa"
                    tip: area.tr("editorFont")
                    onClicked: fontMenu.showAt(this, [{ value: "", label: area.tr("editorDefault") }].concat(
                        area.controller.fontFamilies().map(f => ({ value: f, label: f }))), tip)
                }
                ToolButton {
                    objectName: "toolSize"
                    label: "14"
                    tip: area.tr("editorFontSize")
                    onClicked: sizeMenu.showAt(this, [{ value: "", label: area.tr("editorDefault") }].concat(
                        ["12", "14", "16", "18", "20", "24", "28", "32"].map(s => ({ value: s, label: s }))), tip)
                }
                ToolButton {
                    objectName: "toolBold"
                    label: "B"
                    bold: true
                    tip: area.tr("editorBold")
                    on: area._inlineOn("bold")
                    onClicked: area.target.toggleInline("bold")
                }
                ToolButton {
                    objectName: "toolItalic"
                    label: "I"
                    italic: true
                    tip: area.tr("editorItalic")
                    on: area._inlineOn("italic")
                    onClicked: area.target.toggleInline("italic")
                }
                ToolButton {
                    objectName: "toolCode"
                    glyph: "code"
                    tip: area.tr("editorInlineCode")
                    on: area._inlineOn("code")
                    onClicked: area.target.toggleInline("code")
                }
                ToolButton {
                    objectName: "toolSubscript"
                    label: "x\u2082"
                    tip: area.tr("editorSubscript")
                    on: area._inlineOn("script", "sub")
                    onClicked: area.target.toggleInline("script", "sub")
                }
                ToolButton {
                    objectName: "toolSuperscript"
                    label: "x\u00B2"
                    tip: area.tr("editorSuperscript")
                    on: area._inlineOn("script", "super")
                    onClicked: area.target.toggleInline("script", "super")
                }
                ToolButton {
                    objectName: "toolTextColor"
                    label: "A"
                    tip: area.tr("editorTextColor")
                    swatch: area._watch, (area.controller && area.controller.inlineValue("color", area._start(), area._end())) || "transparent"
                    onClicked: colorDialog.ask("color")
                }
                ToolButton {
                    objectName: "toolBackgroundColor"
                    glyph: "palette"
                    tip: area.tr("editorBackgroundColor")
                    swatch: area._watch, (area.controller && area.controller.inlineValue("background", area._start(), area._end())) || "transparent"
                    onClicked: colorDialog.ask("background")
                }
                GroupDivider {}
                ToolButton {
                    objectName: "toolHeading"
                    label: "H"
                    bold: true
                    tip: area.tr("editorHeadingStyle")
                    on: area._watch, area.controller !== null && (area.controller.lineValue("header", area._start()) || 0) > 0
                    onClicked: headingMenu.showAt(this, [
                        { value: 0, label: area.tr("editorNormalText") },
                        { value: 1, label: area.tr("editorHeading1") },
                        { value: 2, label: area.tr("editorHeading2") },
                        { value: 3, label: area.tr("editorHeading3") }], tip)
                }
                GroupDivider {}
                ToolButton {
                    objectName: "toolNumberedList"
                    label: "1."
                    tip: area.tr("editorNumberedList")
                    on: area._lineOn("list", "ordered")
                    onClicked: area.toggleLine("list", "ordered")
                }
                ToolButton {
                    objectName: "toolBulletList"
                    label: "\u2022"
                    tip: area.tr("editorBulletList")
                    on: area._lineOn("list", "bullet")
                    onClicked: area.toggleLine("list", "bullet")
                }
                ToolButton {
                    objectName: "toolChecklist"
                    glyph: "check"
                    tip: area.tr("editorChecklist")
                    on: area._lineOn("list", "unchecked") || area._lineOn("list", "checked")
                    onClicked: area.toggleLine("list", "unchecked")
                }
                ToolButton {
                    objectName: "toolCodeBlock"
                    label: "{ }"
                    tip: area.tr("editorCodeBlock")
                    on: area._lineOn("code-block")
                    onClicked: area.toggleLine("code-block")
                }
                GroupDivider {}
                ToolButton {
                    objectName: "toolQuote"
                    label: "\u201C"
                    bold: true
                    tip: area.tr("editorQuote")
                    on: area._lineOn("blockquote")
                    onClicked: area.toggleLine("blockquote")
                }
                GroupDivider {}
                ToolButton {
                    objectName: "toolFind"
                    glyph: "search"
                    tip: area.tr("editorFind")
                    on: area.findOpen
                    onClicked: area.findOpen ? (area.findOpen = false) : area.openFind()
                }
            }
        }

        // Finds text in the open document; embeds never match.
        Item {
            visible: area.findOpen
            width: parent.width
            height: visible ? 40 : 0
            Row {
                x: 8
                spacing: 4
                anchors.verticalCenter: parent.verticalCenter
                TextField {
                    id: findField
                    objectName: "findField"
                    property bool noMatch: false
                    width: Math.min(320, area.width - 140)
                    placeholderText: area.tr("editorFindPlaceholder")
                    color: noMatch ? Theme.colors.redIconColor : Theme.colors.appBarForeground
                    font.family: Theme.fontFamily
                    Accessible.name: area.tr("editorFindPlaceholder")
                    onTextChanged: noMatch = false
                    Keys.onReturnPressed: (event) => area.findNext((event.modifiers & Qt.ShiftModifier) !== 0)
                    Keys.onEscapePressed: { area.findOpen = false; area._refocus() }
                }
                ToolButton {
                    objectName: "findPrevious"
                    glyph: "up-arrow"
                    tip: area.tr("editorFindPrevious")
                    onClicked: area.findNext(true)
                }
                ToolButton {
                    objectName: "findNext"
                    glyph: "down-arrow"
                    tip: area.tr("editorFindNext")
                    onClicked: area.findNext(false)
                }
                ToolButton {
                    objectName: "findClose"
                    glyph: "close"
                    tip: area.tr("editorCloseFind")
                    onClicked: { area.findOpen = false; area._refocus() }
                }
            }
        }

        // Undo, Redo, then Cancel and Save at the end; they work for titles and bodies alike.
        Item {
            width: parent.width
            height: 44
            Row {
                x: 8
                spacing: 2
                anchors.verticalCenter: parent.verticalCenter
                ToolButton {
                    objectName: "editorUndo"
                    glyph: "undo"
                    tip: area.tr("undoTooltip")
                    enabled: area.target !== null && area.target.textEdit.canUndo
                    opacity: enabled ? 1 : 0.38
                    onClicked: { area.target.textEdit.undo(); area._refocus() }
                }
                ToolButton {
                    objectName: "editorRedo"
                    glyph: "redo"
                    tip: area.tr("redoTooltip")
                    enabled: area.target !== null && area.target.textEdit.canRedo
                    opacity: enabled ? 1 : 0.38
                    onClicked: { area.target.textEdit.redo(); area._refocus() }
                }
            }
            Row {
                anchors.right: parent.right
                anchors.rightMargin: 8
                anchors.verticalCenter: parent.verticalCenter
                spacing: 8
                ActionButton {
                    objectName: "editorCancel"
                    glyph: "close"
                    text: area.tr("cancel")
                    enabled: !area.editor.isSaving
                    onClicked: area.editor.cancel()
                }
                ActionButton {
                    objectName: "editorSave"
                    glyph: "check"
                    text: area.tr("save")
                    primary: true
                    enabled: !area.editor.isSaving
                    onClicked: area.editor.save()
                }
            }
        }
    }

    PlatformMenu {
        id: fontMenu
        usePopupMenus: area.usePopupMenus
        onFinished: (value) => {
            if (value !== null)
                area.controller.setInline("font", value, area._start(), area._end())
            area._refocus()
        }
    }
    PlatformMenu {
        id: sizeMenu
        usePopupMenus: area.usePopupMenus
        onFinished: (value) => {
            if (value !== null)
                area.controller.setInline("size", value, area._start(), area._end())
            area._refocus()
        }
    }
    PlatformMenu {
        id: headingMenu
        usePopupMenus: area.usePopupMenus
        onFinished: (value) => {
            if (value !== null)
                area.controller.setHeader(value, area._start(), area._end())
            area._refocus()
        }
    }
    ColorDialog {
        id: colorDialog
        property string key
        // The selection when the dialog opened: the dialog takes the focus from the editor.
        property int from
        property int to
        function ask(attribute) {
            key = attribute
            from = area._start()
            to = area._end()
            open()
        }
        onAccepted: {
            area.controller.setInline(key, selectedColor.toString(), from, to)
            area._refocus()
        }
    }
}
