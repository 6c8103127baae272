import QtQuick

// A spinning progress indicator without Qt Quick Controls.
Rectangle {
    width: 32
    height: 32
    radius: 16
    color: "transparent"
    border.width: 4
    border.color: "#3b82f6"
    Rectangle { width: 8; height: 8; radius: 4; color: "white"; x: 12; y: -2 }
    RotationAnimation on rotation { from: 0; to: 360; duration: 1000; loops: Animation.Infinite }
}
