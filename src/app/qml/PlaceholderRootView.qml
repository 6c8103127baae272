import QtQuick

// Stands in for the root view until it is part of the build.
Rectangle {
    color: "white"
    Text {
        anchors.centerIn: parent
        text: "Quorvia"
        font.pointSize: 24
    }
}
