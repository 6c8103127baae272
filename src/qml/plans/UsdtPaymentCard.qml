import QtQuick
import QtQuick.Layouts
import QtQuick.Controls.Material
import Quorvia.State 1.0
import "../widgets"

// Where and how much to pay in USDT: the amount, the network, the wallet address with its
// copy button, the wallet's QR image (https only) and the five instruction lines.
Card {
    id: usdt
    objectName: "UsdtPaymentCard"
    property var card: ({})
    property bool chinese: false
    signal copyRequested()
    function tr(english, chinese) { return usdt.chinese ? chinese : english }

    ColumnLayout {
        anchors.left: parent.left
        anchors.right: parent.right
        spacing: 10
        Label { text: usdt.tr("USDT Payment Information", "USDT 支付信息"); textFormat: Text.PlainText; font.bold: true; font.pixelSize: 16 }
        // The amount once the total stands for the voucher field; until then, in plain type,
        // what it waits for.
        RowLayout {
            Layout.fillWidth: true
            spacing: 12
            Label { text: usdt.tr("Amount", "金额"); textFormat: Text.PlainText; opacity: 0.6 }
            Label {
                objectName: "usdtAmount"
                readonly property bool known: usdt.card.amountKnown === true
                text: usdt.card.amount || ""
                textFormat: Text.PlainText
                horizontalAlignment: Text.AlignRight
                wrapMode: Text.Wrap
                font.pixelSize: known ? 18 : 14
                font.bold: known
                color: known ? Material.primary : Material.secondaryTextColor
                Layout.fillWidth: true
            }
        }
        Item {
            Layout.fillWidth: true
            implicitHeight: networkValue.implicitHeight
            Label { anchors.left: parent.left; anchors.verticalCenter: parent.verticalCenter; text: usdt.tr("Network", "网络"); textFormat: Text.PlainText; opacity: 0.6 }
            Label { id: networkValue; anchors.right: parent.right; text: usdt.card.network || ""; textFormat: Text.PlainText; font.pixelSize: 16 }
        }
        Label { text: usdt.tr("Wallet Address", "钱包地址"); textFormat: Text.PlainText; opacity: 0.6 }
        RowLayout {
            Layout.fillWidth: true
            Rectangle {
                Layout.fillWidth: true
                implicitHeight: 40
                clip: true
                radius: 8
                color: Material.theme === Material.Dark ? "#22FFFFFF" : "#F5F5F5"
                border.color: "#BDBDBD"
                TextEdit {
                    id: address
                    objectName: "usdtWalletAddress"
                    anchors.left: parent.left
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    anchors.margins: 8
                    text: usdt.card.walletAddress || ""
                    textFormat: TextEdit.PlainText
                    readOnly: true
                    selectByMouse: true
                    font.family: "monospace"
                    font.pixelSize: 12
                    color: Material.foreground
                }
            }
            ToolButton {
                objectName: "copyWalletButton"
                Accessible.name: usdt.tr("Copy wallet address", "复制钱包地址")
                ToolTip.visible: hovered
                ToolTip.text: usdt.tr("Copy wallet address", "复制钱包地址")
                contentItem: MaterialIcon { name: "content_copy"; size: 20; color: Material.foreground }
                onClicked: usdt.copyRequested()
            }
        }
        Rectangle {
            objectName: "usdtQrImage"
            visible: usdt.card.hasQrImage === true
            Layout.alignment: Qt.AlignHCenter
            width: 166; height: 166
            radius: 8
            color: "white"
            border.color: "#E0E0E0"
            Image {
                id: qrImage
                anchors.centerIn: parent
                width: 150; height: 150
                source: usdt.card.qrImageUrl || ""
                fillMode: Image.PreserveAspectFit
            }
            MaterialIcon {
                anchors.centerIn: parent
                visible: qrImage.status !== Image.Ready
                name: "error"
                size: 48
                color: "#9E9E9E"
            }
        }
        Rectangle {
            Layout.fillWidth: true
            implicitHeight: instructions.implicitHeight + 24
            radius: 8
            color: Material.theme === Material.Dark ? "#1A2196F3" : "#E3F2FD"
            border.color: "#90CAF9"
            ColumnLayout {
                id: instructions
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.top: parent.top
                anchors.margins: 12
                spacing: 6
                RowLayout {
                    MaterialIcon { name: "info"; size: 18; color: "#1E88E5" }
                    Label { text: usdt.tr("Payment Instructions", "支付说明"); textFormat: Text.PlainText; font.bold: true }
                }
                Label {
                    objectName: "usdtInstructions"
                    text: usdt.card.instructions || ""
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    lineHeight: 1.3
                    Layout.fillWidth: true
                }
            }
        }
    }
}
