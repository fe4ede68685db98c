import QtQuick

Rectangle {
    color: "#f7f7f8"
}
