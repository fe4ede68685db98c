import QtQuick
import Zolvi.Ui
import Zolvi.Screens

// The chat screen as the window shows it, in the direction the test asks for.
Item {
    id: harness

    required property ChatScreenView view
    property bool rightToLeft: false

    LayoutMirroring.enabled: rightToLeft
    LayoutMirroring.childrenInherit: true

    ChatScreen {
        anchors.fill: parent
        view: harness.view
    }
}
