import QtQuick
import QtQuick.Layouts
import "../widgets"

// A small coloured badge of the app bar: an icon and a short bold text.
Rectangle {
    id: badge
    property string icon: ""
    property string text: ""
    property color tint: "orange"
    radius: 12
    color: Qt.rgba(tint.r, tint.g, tint.b, 0.15)
    border.color: tint
    implicitHeight: 26
    implicitWidth: row.implicitWidth + 16

    RowLayout {
        id: row
        anchors.centerIn: parent
        spacing: 4
        MaterialIcon { name: badge.icon; size: 16; color: badge.tint }
        Text {
            text: badge.text
            textFormat: Text.PlainText
            color: badge.tint
            font.bold: true
            font.pixelSize: 12
        }
    }
}
