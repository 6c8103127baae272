import QtQuick
import QtQuick.Layouts

// A button's label: an optional Material icon and the text, centred together.
Item {
    id: label
    property string text: ""
    property string iconName: ""
    property font font
    property color color: "black"
    implicitWidth: row.implicitWidth
    implicitHeight: row.implicitHeight

    RowLayout {
        id: row
        anchors.centerIn: parent
        width: Math.min(implicitWidth, label.width)
        spacing: 8
        MaterialIcon {
            visible: label.iconName !== ""
            name: label.iconName
            size: 18
            color: label.color
        }
        Text {
            text: label.text
            font: label.font
            color: label.color
            elide: Text.ElideRight
            textFormat: Text.PlainText
            verticalAlignment: Text.AlignVCenter
            Layout.fillWidth: true
        }
    }
}
