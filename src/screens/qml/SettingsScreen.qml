import QtQuick
import QtQuick.Templates as T
import Zolvi.Ui
import Zolvi.Screens

// The settings screen inside its sheet. The place shown comes from the shell state: a section
// in the settings page frame (title, back button, close button, the section's view and, on the
// overview, the version footer), or a sub-section that draws its own page. Section views are
// QML files of this module named by the shell (`pageSource`); each gets `shell` and `language`.
FocusScope {
    id: screen

    required property SettingsScreenState shell
    // The sheet that shows the screen; PlatformSettingsSheet sets it.
    property var sheet: null

    implicitHeight: 640
    focus: true
    LayoutMirroring.enabled: shell.rightToLeft
    LayoutMirroring.childrenInherit: true

    // The system may dismiss the sheet only from the overview; elsewhere Escape goes back.
    Keys.onEscapePressed: (event) => { event.accepted = !screen.shell.requestDismiss() }
    Binding {
        target: screen.sheet
        property: "closePolicy"
        when: screen.sheet !== null
        value: screen.shell.isOverview ? (T.Popup.CloseOnEscape | T.Popup.CloseOnPressOutside) : T.Popup.NoAutoClose
    }
    Binding {
        target: screen.sheet
        property: "dragAreaHeight"
        when: screen.sheet !== null
        value: screen.shell.isOverview ? 56 : 0
    }

    Connections {
        target: screen.shell
        function onCloseRequested() {
            if (screen.sheet)
                screen.sheet.done(undefined)
        }
        function onPageChanged() {
            screen.showPage()
            if (Theme.animationsEnabled)
                appear.restart()
        }
        function onLanguageChanged() {
            for (const loader of [sectionLoader, subLoader]) {
                if (loader.item)
                    loader.item.language = screen.shell.language
            }
        }
    }

    function showPage() {
        const source = shell.pageSource
        const target = shell.isSubSection ? subLoader : sectionLoader
        const other = shell.isSubSection ? sectionLoader : subLoader
        other.source = ""
        scroller.contentY = 0
        if (source === "") {
            target.source = ""
            return
        }
        target.setSource(Qt.resolvedUrl(source), { shell: shell, language: shell.language })
    }
    Component.onCompleted: showPage()

    // The incoming page fades in while sliding in from 3 % of its width to the right.
    Item {
        id: pageHost
        objectName: "settingsPageHost"
        width: parent.width
        height: parent.height
        property real progress: 1
        opacity: progress
        transform: Translate { x: (1 - pageHost.progress) * pageHost.width * 0.03 }

        NumberAnimation {
            id: appear
            target: pageHost
            property: "progress"
            from: 0
            to: 1
            duration: 220
            easing.type: Easing.OutCubic
        }

        PlatformSettingsPageScaffold {
            objectName: "settingsPage"
            anchors.fill: parent
            visible: !screen.shell.isSubSection
            asSheet: true
            maxWidth: 500
            title: screen.shell.title
            leading: PlatformIconButton {
                objectName: "settingsBackButton"
                visible: !screen.shell.isOverview
                iconName: screen.shell.rightToLeft ? "chevron-right" : "chevron-left"
                tooltip: screen.shell.texts.backTooltip
                onClicked: screen.shell.back()
            }
            actions: [
                PlatformIconButton {
                    objectName: "settingsCloseButton"
                    iconName: "close-circle"
                    tooltip: screen.shell.texts.closeTooltip
                    onClicked: screen.shell.back()
                }
            ]

            Flickable {
                id: scroller
                objectName: "settingsScroller"
                anchors.fill: parent
                anchors.bottomMargin: -16
                contentHeight: body.implicitHeight
                clip: true
                boundsBehavior: Flickable.StopAtBounds

                Column {
                    id: body
                    width: scroller.width
                    spacing: 16

                    Loader {
                        id: sectionLoader
                        objectName: "settingsSectionLoader"
                        width: parent.width
                    }

                    // The version line; a double tap shows the build number and back.
                    Item {
                        objectName: "settingsFooter"
                        visible: screen.shell.showsFooter && screen.shell.footerText !== ""
                        width: parent.width
                        height: pill.height + 8

                        Rectangle {
                            id: pill
                            anchors.horizontalCenter: parent.horizontalCenter
                            y: 8
                            width: footerLabel.implicitWidth + 24
                            height: footerLabel.implicitHeight + 10
                            radius: height / 2
                            color: Theme.alpha(Theme.colors.secondaryText, Theme.dark ? 0.16 : 0.08)

                            Text {
                                id: footerLabel
                                objectName: "settingsFooterText"
                                anchors.centerIn: parent
                                text: screen.shell.footerText
                                color: Theme.colors.secondaryText
                                font.family: Theme.fontFamily
                                font.pixelSize: Theme.type.caption
                            }
                        }
                        TapHandler {
                            enabled: screen.shell.footerToggles
                            onDoubleTapped: screen.shell.toggleFooter()
                        }
                    }

                    // Room under the content.
                    Item {
                        width: 1
                        height: 16
                    }
                }
            }
        }

        Loader {
            id: subLoader
            objectName: "settingsSubSectionLoader"
            anchors.fill: parent
            visible: screen.shell.isSubSection
        }
    }
}
