import QtQuick
import QtQuick.Controls.Material

// A message at the bottom of the window for 3 s.
Popup {
    id: bar
    objectName: "snackBar"
    property string message: ""
    property color tint: "orange"
    x: (parent ? (parent.width - width) / 2 : 0)
    y: (parent ? parent.height - height - 24 : 0)
    width: Math.min(560, parent ? parent.width - 48 : 560)
    closePolicy: Popup.NoAutoClose
    background: Rectangle { color: bar.tint; radius: 6 }
    contentItem: Text {
        text: bar.message
        textFormat: Text.PlainText
        color: "white"
        wrapMode: Text.Wrap
        font.pixelSize: 14
    }

    function show(text, color) {
        message = text
        tint = color
        open()
        hideTimer.restart()
    }

    Timer { id: hideTimer; interval: 3000; onTriggered: bar.close() }
}
