import QtQuick
import QtQuick.Layouts
import QtQuick.Controls.Material
import Quorvia.State 1.0
import "../widgets"

// The paid membership: its state pill, the days left (or ∞), the expiry and the way to the
// plans. Its values come from the home tab's controller.
Card {
    id: card
    objectName: "membershipCard"
    property var values: ({})
    property bool chinese: false
    signal renew()
    readonly property color primary: "#E53935"

    ColumnLayout {
        anchors.fill: parent
        spacing: 10
        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            MaterialIcon { name: "card_membership"; color: card.primary }
            Label { Layout.fillWidth: true; text: card.chinese ? "会员状态" : "Membership Status"; textFormat: Text.PlainText; font.bold: true; font.pixelSize: 16 }
            Rectangle {
                radius: 10
                readonly property string tint: card.values.expired ? "red" : "green"
                color: Theme.pillBackground(tint)
                implicitWidth: pill.implicitWidth + 16
                implicitHeight: pill.implicitHeight + 6
                Label { id: pill; objectName: "membershipPill"; anchors.centerIn: parent; text: card.values.pill || ""; textFormat: Text.PlainText; color: Theme.pillText(parent.tint); font.pixelSize: 12; font.bold: true }
            }
        }
        RowLayout {
            Layout.alignment: Qt.AlignHCenter
            spacing: 8
            Label { objectName: "membershipFigure"; text: card.values.figure || ""; textFormat: Text.PlainText; font.pixelSize: 40; font.bold: true; color: card.primary }
            Label { Layout.alignment: Qt.AlignBottom; Layout.bottomMargin: 8; text: card.values.figureLabel || ""; textFormat: Text.PlainText }
        }
        Label {
            visible: (card.values.expiryLine || "") !== ""
            Layout.alignment: Qt.AlignHCenter
            text: card.values.expiryLine || ""
            textFormat: Text.PlainText
            opacity: 0.8
        }
        Button {
            Layout.fillWidth: true
            flat: true
            text: card.chinese ? "续订会员" : "Renew Membership"
            onClicked: card.renew()
        }
    }
}
