import QtQuick
import QtQuick.Layouts
import QtQuick.Controls.Material
import Quorvia.State 1.0
import Quorvia.Shell 1.0
import "."

// The daily check-in status with its button, which runs the caller's action while a check-in
// is possible today.
Card {
    id: card
    objectName: "checkinWidget"
    property bool canCheckIn: false
    // The last check-in as the caller formatted it in C++ (a date handed to QML would move
    // into the view's time zone); empty: none.
    property string lastCheckinText: ""
    property int checkinStreak: 0
    property var onCheckin: null
    readonly property bool chinese: LocalizedText.pick(AppState.appLocalizations, "en", "zh") === "zh"
    function tr(en, zh) { return chinese ? zh : en }

    ColumnLayout {
        anchors.fill: parent
        spacing: 8
        Label { text: card.tr("Daily Check-in", "每日签到"); textFormat: Text.PlainText; font.pixelSize: 16; font.bold: true }
        RowLayout {
            Layout.alignment: Qt.AlignHCenter
            MaterialIcon { name: card.canCheckIn ? "calendar_today" : "check_circle"; size: 22; color: card.canCheckIn ? Material.primary : "#43A047" }
            Label {
                text: card.canCheckIn ? card.tr("Check in today!", "今日可签到!") : card.tr("Already checked in today", "今日已签到")
                textFormat: Text.PlainText
                color: card.canCheckIn ? Material.primary : "#43A047"
            }
        }
        Label {
            Layout.alignment: Qt.AlignHCenter
            text: card.chinese ? "连续签到: " + card.checkinStreak + " 天" : "Current streak: " + card.checkinStreak + " days"
            textFormat: Text.PlainText
        }
        Label {
            visible: card.lastCheckinText !== ""
            Layout.alignment: Qt.AlignHCenter
            text: card.tr("Last check-in: ", "上次签到: ") + card.lastCheckinText
            textFormat: Text.PlainText
            font.pixelSize: 12
        }
        Button {
            objectName: "checkinButton"
            Layout.fillWidth: true
            enabled: card.canCheckIn
            text: card.canCheckIn ? card.tr("Check In (+60 min)", "签到 (+60分钟)") : card.tr("Come back tomorrow", "明天再来")
            onClicked: if (card.onCheckin) card.onCheckin()
        }
        Label {
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: card.tr("Free users get 60 minutes of VPN time per day with daily check-in", "免费用户每日签到可获得60分钟VPN使用时间")
            textFormat: Text.PlainText
            font.pixelSize: 11
            opacity: 0.6
        }
    }
}
