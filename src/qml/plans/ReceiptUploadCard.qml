import QtQuick
import QtQuick.Layouts
import QtQuick.Controls.Material
import Quorvia.State 1.0
import "../widgets"

// The screenshot of the transfer: a tap area until one is picked, then the image with
// "Change".
Card {
    id: receipt
    objectName: "ReceiptUploadCard"
    property string receiptImage: ""
    property bool chinese: false
    signal pickImage()
    function tr(english, chinese) { return receipt.chinese ? chinese : english }

    ColumnLayout {
        anchors.left: parent.left
        anchors.right: parent.right
        spacing: 10
        Label { text: receipt.tr("Upload Payment Receipt", "上传付款收据"); textFormat: Text.PlainText; font.bold: true; font.pixelSize: 16 }
        Rectangle {
            objectName: "receiptPickArea"
            visible: receipt.receiptImage === ""
            Layout.fillWidth: true
            implicitHeight: 150
            radius: 8
            color: Material.theme === Material.Dark ? "#1AFFFFFF" : "#FAFAFA"
            border.color: "#BDBDBD"
            ColumnLayout {
                anchors.centerIn: parent
                spacing: 6
                MaterialIcon { name: "cloud_upload"; size: 48; color: "#9E9E9E"; Layout.alignment: Qt.AlignHCenter }
                Label { text: receipt.tr("Click to upload receipt", "点击上传收据"); textFormat: Text.PlainText; font.pixelSize: 16; Layout.alignment: Qt.AlignHCenter }
                Label { text: receipt.tr("Supported formats: JPG, PNG", "支持格式：JPG、PNG"); textFormat: Text.PlainText; opacity: 0.6; font.pixelSize: 12; Layout.alignment: Qt.AlignHCenter }
            }
            TapArea {
                objectName: "receiptPicker"
                name: receipt.tr("Click to upload receipt", "点击上传收据")
                onTapped: receipt.pickImage()
            }
        }
        Rectangle {
            visible: receipt.receiptImage !== ""
            Layout.fillWidth: true
            implicitHeight: 200
            radius: 8
            color: "transparent"
            border.color: "#BDBDBD"
            clip: true
            Image {
                objectName: "receiptImage"
                anchors.fill: parent
                anchors.margins: 1
                source: receipt.receiptImage
                fillMode: Image.PreserveAspectFit
            }
        }
        RowLayout {
            visible: receipt.receiptImage !== ""
            Layout.fillWidth: true
            MaterialIcon { name: "check_circle"; size: 20; color: "#43A047" }
            Label { text: receipt.tr("Receipt uploaded", "收据已上传"); textFormat: Text.PlainText; Layout.fillWidth: true }
            Button {
                objectName: "changeReceiptButton"
                flat: true
                text: receipt.tr("Change", "更换")
                icon.source: ""
                onClicked: receipt.pickImage()
            }
        }
    }
}
