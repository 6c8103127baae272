import QtQuick
import QtQuick.Layouts
import QtQuick.Controls.Material
import Quorvia.State 1.0

// The frame of a tab that a later screen replaces: its icon, title and a short note.
Pane {
    id: standIn
    property string icon: ""
    property string title: ""
    property string note: ""
    default property alias content: column.data
    padding: 24

    // The stand-in's content sits on one card of the theme.
    Card {
        anchors.fill: parent
        padding: 24

        ColumnLayout {
            id: column
            anchors.fill: parent
            spacing: 12
            RowLayout {
                spacing: 8
                MaterialIcon { name: standIn.icon; size: 28; color: Material.primary }
                Label {
                    text: standIn.title
                    textFormat: Text.PlainText
                    font.pixelSize: 22
                    font.bold: true
                }
            }
            Label {
                visible: standIn.note.length > 0
                text: standIn.note
                textFormat: Text.PlainText
                color: Material.hintTextColor
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
        }
    }
}
