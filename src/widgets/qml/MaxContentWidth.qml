import QtQuick

// Centres its content and caps its width at `maxWidth`.
Item {
    id: box

    property real maxWidth: 1000
    default property alias content: inner.data
    readonly property alias contentItem: inner

    implicitWidth: Math.min(maxWidth, inner.childrenRect.width)
    implicitHeight: inner.childrenRect.height

    Item {
        id: inner
        anchors.horizontalCenter: parent.horizontalCenter
        width: Math.min(box.width, box.maxWidth)
        height: box.height
    }
}
