import QtQuick
import QtQuick.Layouts
import QtQuick.Controls.Material
import Quorvia.Shell 1.0
import "../widgets"

// The reward currency: balance, earning rate and "What is ZUNO?" (English only).
Card {
    id: card
    objectName: "zunoWidget"
    property double balance: 0
    property double earningRate: 0
    // function() opening the information dialog.
    property var showInfo: null

    ColumnLayout {
        anchors.fill: parent
        spacing: 6
        Label { text: "ZUNO Balance"; textFormat: Text.PlainText; font.pixelSize: 16; font.bold: true }
        MaterialIcon { Layout.alignment: Qt.AlignHCenter; name: "monetization_on"; size: 48; color: "#FFA000" }
        Label {
            objectName: "zunoBalance"
            Layout.alignment: Qt.AlignHCenter
            text: UsageCards.fixed(card.balance, 2)
            textFormat: Text.PlainText
            font.pixelSize: 28
            font.bold: true
            color: "#FFA000"
        }
        Label { Layout.alignment: Qt.AlignHCenter; text: "ZUNO"; textFormat: Text.PlainText }
        Label {
            Layout.alignment: Qt.AlignHCenter
            text: "Earning rate: " + UsageCards.fixed(card.earningRate, 1) + " ZUNO/min"
            textFormat: Text.PlainText
        }
        Label {
            Layout.alignment: Qt.AlignHCenter
            text: "ZUNO is earned while connected to VPN"
            textFormat: Text.PlainText
            font.pixelSize: 11
            opacity: 0.6
        }
        Button {
            objectName: "zunoInfoButton"
            Layout.fillWidth: true
            flat: true
            text: "What is ZUNO?"
            onClicked: if (card.showInfo) card.showInfo()
        }
    }
}
