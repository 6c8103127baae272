import QtQuick
import QtQuick.Layouts
import QtQuick.Controls.Material
import Quorvia.Shell 1.0
import "../widgets"

// This month's high-speed volume: used of allowed (or "Unlimited Data" above 100 GiB), its
// share as a bar, and whether the speed is throttled (English only).
Card {
    id: card
    objectName: "dataUsageWidget"
    property double monthlyDataUsed: 0
    property double monthlyDataLimit: 0
    property bool speedThrottled: false
    property int throttledSpeedKbps: 0
    readonly property bool unlimited: UsageCards.isUnlimitedData(monthlyDataLimit)
    readonly property double share: UsageCards.dataUsage(monthlyDataUsed, monthlyDataLimit)
    readonly property string barColor: UsageCards.dataBarColor(share)
    readonly property color figureColor: speedThrottled ? "#FB8C00" : Material.primary

    ColumnLayout {
        anchors.fill: parent
        spacing: 8
        Label { text: "Data Usage"; textFormat: Text.PlainText; font.pixelSize: 16; font.bold: true }
        MaterialIcon {
            Layout.alignment: Qt.AlignHCenter
            name: card.speedThrottled ? "speed" : "network_check"
            size: 48
            color: card.figureColor
        }
        Label {
            objectName: "dataFigure"
            Layout.alignment: Qt.AlignHCenter
            text: card.unlimited ? "Unlimited Data" : UsageCards.formatDataSize(card.monthlyDataUsed)
            textFormat: Text.PlainText
            font.pixelSize: 26
            font.bold: true
            color: card.figureColor
        }
        Label {
            visible: !card.unlimited
            Layout.alignment: Qt.AlignHCenter
            text: "of " + UsageCards.formatDataSize(card.monthlyDataLimit)
            textFormat: Text.PlainText
            opacity: 0.7
        }
        ProgressBar {
            objectName: "dataBar"
            visible: !card.unlimited
            Layout.fillWidth: true
            value: card.share
            Material.accent: card.barColor === "red" ? "#E53935" : card.barColor === "orange" ? "#FB8C00" : Material.primary
        }
        RowLayout {
            visible: !card.unlimited
            Layout.fillWidth: true
            Label { text: "0"; textFormat: Text.PlainText; font.pixelSize: 12 }
            Label { text: UsageCards.percentText(card.share); textFormat: Text.PlainText; font.pixelSize: 12; horizontalAlignment: Text.AlignHCenter; Layout.fillWidth: true }
            Label { text: UsageCards.formatDataSize(card.monthlyDataLimit); textFormat: Text.PlainText; font.pixelSize: 12 }
        }
        Rectangle {
            objectName: "speedStatus"
            Layout.fillWidth: true
            implicitHeight: statusRow.implicitHeight + 16
            radius: 8
            color: card.speedThrottled ? Qt.rgba(0.98, 0.55, 0, 0.12) : Qt.rgba(0.26, 0.63, 0.28, 0.12)
            RowLayout {
                id: statusRow
                anchors.fill: parent
                anchors.margins: 8
                spacing: 8
                MaterialIcon { name: card.speedThrottled ? "warning" : "check_circle_outline"; size: 20; color: card.speedThrottled ? "#FB8C00" : "#43A047" }
                Label {
                    Layout.fillWidth: true
                    text: card.speedThrottled ? "Speed throttled to " + card.throttledSpeedKbps + " Kbps" : "Full speed available"
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font.bold: true
                    color: card.speedThrottled ? "#FB8C00" : "#43A047"
                }
            }
        }
    }
}
