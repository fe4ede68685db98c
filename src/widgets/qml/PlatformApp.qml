import QtQuick
import QtQuick.Templates as T
import Zolvi.Ui

// The application frame: hands the settings the theme follows to `Theme`, sets the interface
// font and hosts the page stack with `home` as its first page.
T.Control {
    id: app

    property string title
    property Component home
    // Settings handed in by the owner of the frame.
    property string themeId: "light-blue"
    property bool animationsEnabled: true
    property real fontSizeAdjustment: 0
    property real textScale: 1
    readonly property alias navigator: navigator

    font.family: Theme.fontFamily
    padding: 0

    Binding { target: Theme; property: "animationsEnabled"; value: app.animationsEnabled }
    Binding { target: Theme; property: "themeId"; value: app.themeId }
    Binding { target: Theme; property: "fontSizeAdjustment"; value: app.fontSizeAdjustment }
    Binding { target: Theme; property: "textScale"; value: app.textScale }
    Binding {
        target: app.Window.window
        property: "title"
        value: app.title
        when: app.title !== "" && app.Window.window !== null
    }

    background: Rectangle { color: Theme.colors.scaffoldBackground }

    contentItem: PlatformNavigator {
        id: navigator
        initialItem: app.home
    }
}
