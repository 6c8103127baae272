import QtQuick
import QtQuick.Layouts
import QtQuick.Controls.Material
import Quorvia.Shell 1.0
import "../widgets"

// Today's time: the remaining time counting down by itself each second, the share still
// available, used and total time, and the bonus time from check-ins (English only).
Card {
    id: card
    objectName: "timeDisplayWidget"
    property int dailyTimeLimit: 0
    property int dailyTimeUsed: 0
    property int freeTimeRemaining: 0
    property bool isPremium: false
    readonly property bool low: UsageCards.timeIsLow(countdown.remainingSeconds, isPremium)

    TimeCountdown {
        id: countdown
        dailyTimeLimit: card.dailyTimeLimit
        dailyTimeUsed: card.dailyTimeUsed
        freeTimeRemaining: card.freeTimeRemaining
        isPremium: card.isPremium
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 10
        Label { text: "Time Remaining"; textFormat: Text.PlainText; font.pixelSize: 16; font.bold: true }
        Label {
            objectName: "timeRemaining"
            Layout.alignment: Qt.AlignHCenter
            text: UsageCards.formattedTime(countdown.remainingSeconds, card.isPremium)
            textFormat: Text.PlainText
            font.pixelSize: 32
            font.bold: true
            color: card.low ? "#E53935" : Material.primary
        }
        Label {
            visible: card.isPremium
            Layout.alignment: Qt.AlignHCenter
            text: "Premium users enjoy unlimited VPN time"
            textFormat: Text.PlainText
            color: "#43A047"
            font.bold: true
        }
        ProgressBar {
            objectName: "timeBar"
            visible: !card.isPremium
            Layout.fillWidth: true
            value: 1 - UsageCards.timeUsage(card.dailyTimeLimit, card.dailyTimeUsed, card.freeTimeRemaining, card.isPremium)
            Material.accent: card.low ? "#E53935" : Material.primary
        }
        RowLayout {
            visible: !card.isPremium
            Layout.fillWidth: true
            Label { text: "Used: " + UsageCards.formatDuration(card.dailyTimeUsed); textFormat: Text.PlainText; font.pixelSize: 12; Layout.fillWidth: true }
            Label { text: "Total: " + UsageCards.formatDuration(card.dailyTimeLimit + card.freeTimeRemaining); textFormat: Text.PlainText; font.pixelSize: 12 }
        }
        Label {
            visible: !card.isPremium && card.freeTimeRemaining > 0
            text: "Includes " + UsageCards.formatDuration(card.freeTimeRemaining) + " bonus time from check-ins"
            textFormat: Text.PlainText
            color: "#43A047"
            font.pixelSize: 12
        }
    }
}
