import QtQuick
import QtQuick.Layouts
import QtQuick.Controls.Material
import "../widgets"

// The daily time left to a free or basic account: the figure, whether time is counting, the
// bar and the kind of server connected. Its values come from the home tab's controller.
Card {
    id: card
    objectName: "timeRemainingWidget"
    property var values: ({})
    property bool chinese: false
    readonly property color figureColor: ({ green: "#43A047", red: "#E53935", orange: "#FB8C00", blue: "#1E88E5" })[values.color] || "#1E88E5"

    ColumnLayout {
        anchors.fill: parent
        spacing: 8
        RowLayout {
            Layout.fillWidth: true
            Label { Layout.fillWidth: true; text: card.chinese ? "剩余时间" : "Time Remaining"; textFormat: Text.PlainText; font.pixelSize: 16; font.bold: true }
            MaterialIcon { visible: card.values.premium === true; name: "all_inclusive"; color: "#43A047" }
            // The style's indicator keeps a padding meant for 48 px: none here, or the arc shrinks
            // to a speck at this size.
            BusyIndicator {
                objectName: "timeCountingIndicator"
                visible: card.values.premium !== true && card.values.counting === true
                running: visible
                padding: 0
                Layout.preferredWidth: 20
                Layout.preferredHeight: 20
                Material.accent: "#FB8C00"
            }
        }
        Label {
            objectName: "timeRemainingFigure"
            text: card.values.figure || ""
            textFormat: Text.PlainText
            font.pixelSize: 28
            font.bold: true
            color: card.figureColor
        }
        ProgressBar {
            visible: card.values.premium !== true
            Layout.fillWidth: true
            value: card.values.progress || 0
            Material.accent: card.figureColor
            background: Rectangle { implicitHeight: 6; radius: 3; color: "#E0E0E0" }
        }
        Label {
            visible: card.values.premium !== true
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            text: card.values.serverNote || ""
            textFormat: Text.PlainText
            font.pixelSize: 12
            wrapMode: Text.Wrap
            color: ({ orange: "#FB8C00", green: "#43A047" })[card.values.serverNoteColor] || "#9E9E9E"
        }
    }
}
