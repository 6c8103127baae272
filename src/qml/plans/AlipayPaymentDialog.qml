import QtQuick
import QtQuick.Layouts
import QtQuick.Controls.Material
import Quorvia.State 1.0
import "../widgets"

// The order-channel dialog over its model: the QR code of the order, the amount, the order
// number, Open App and Copy Link, and the polling status. A click outside does nothing.
ScreenDialog {
    id: dialog
    objectName: "AlipayPaymentDialog"
    property var model: null
    readonly property bool dark: Material.theme === Material.Dark
    width: Math.min(500, parent ? parent.width - 48 : 500)
    title: model ? model.title : ""
    function tr(english, chinese) { return LocalizedText.pick(AppState.appLocalizations, english, chinese) }
    // Esc is its Close: the order's polling stops with it.
    function closeOrder() { dialog.model ? dialog.model.close() : dialog.finish(undefined) }

    Shortcut {
        sequence: "Escape"
        enabled: dialog.opened
        onActivated: dialog.closeOrder()
    }

    Connections {
        target: dialog.model
        function onFinished() { dialog.finish(undefined) }
    }

    contentItem: ColumnLayout {
        spacing: 12
        Rectangle {
            objectName: "orderDiscountBox"
            visible: dialog.model !== null && dialog.model.hasDiscount
            Layout.fillWidth: true
            implicitHeight: amounts.implicitHeight + 20
            radius: 8
            color: dialog.dark ? "#1AFFFFFF" : "#F5F5F5"
            border.color: "#E0E0E0"
            ColumnLayout {
                id: amounts
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.top: parent.top
                anchors.margins: 10
                RowLayout {
                    Layout.fillWidth: true
                    Label { text: dialog.model ? dialog.model.originalAmountLabel : ""; textFormat: Text.PlainText; Layout.fillWidth: true }
                    Label { text: dialog.model ? dialog.model.originalAmountText : ""; textFormat: Text.PlainText }
                }
                RowLayout {
                    Layout.fillWidth: true
                    Label { text: dialog.model ? dialog.model.discountLabel : ""; textFormat: Text.PlainText; Layout.fillWidth: true }
                    Label { text: dialog.model ? dialog.model.discountText : ""; textFormat: Text.PlainText; color: "#43A047" }
                }
                Rectangle { height: 1; color: Material.dividerColor; Layout.fillWidth: true }
            }
        }
        Rectangle {
            objectName: "orderQrCode"
            visible: dialog.model !== null && dialog.model.qrModules.length > 0
            Layout.alignment: Qt.AlignHCenter
            width: 216; height: 216
            color: "white"
            border.color: "#1F000000"
            radius: 8
            Canvas {
                anchors.fill: parent
                anchors.margins: 8
                onPaint: {
                    const ctx = getContext("2d")
                    ctx.fillStyle = "white"
                    ctx.fillRect(0, 0, width, height)
                    const rows = dialog.model ? dialog.model.qrModules : []
                    if (rows.length === 0)
                        return
                    const side = width / rows.length
                    ctx.fillStyle = "black"
                    for (let y = 0; y < rows.length; ++y)
                        for (let x = 0; x < rows[y].length; ++x)
                            if (rows[y][x] === "1")
                                ctx.fillRect(x * side, y * side, side + 0.5, side + 0.5)
                }
            }
        }
        Label {
            objectName: "orderAmount"
            text: dialog.model ? dialog.model.amountText : ""
            textFormat: Text.PlainText
            font.pixelSize: 26
            font.bold: true
            color: Material.primary
            Layout.alignment: Qt.AlignHCenter
        }
        Label {
            text: dialog.model ? dialog.model.orderText : ""
            textFormat: Text.PlainText
            font.pixelSize: 12
            opacity: 0.6
            Layout.alignment: Qt.AlignHCenter
        }
        Rectangle {
            objectName: "orderTestBadge"
            visible: dialog.model !== null && dialog.model.testMode
            Layout.alignment: Qt.AlignHCenter
            radius: 10
            color: Theme.pillBackground("orange")
            implicitWidth: badgeRow.implicitWidth + 16
            implicitHeight: badgeRow.implicitHeight + 6
            RowLayout {
                id: badgeRow
                anchors.centerIn: parent
                spacing: 4
                MaterialIcon { name: "warning"; size: 14; color: Theme.pillText("orange") }
                Label { text: dialog.model ? dialog.model.testModeText : ""; textFormat: Text.PlainText; color: Theme.pillText("orange"); font.bold: true; font.pixelSize: 12 }
            }
        }
        Label {
            text: dialog.model ? dialog.model.instruction : ""
            textFormat: Text.PlainText
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
        RowLayout {
            Layout.alignment: Qt.AlignHCenter
            spacing: 12
            OutlinedButton {
                objectName: "openPaymentAppButton"
                enabled: dialog.model !== null && dialog.model.hasPaymentLink
                iconName: "open_in_new"
                text: dialog.tr("Open App", "打开应用")
                onClicked: dialog.model.openPaymentUrl()
            }
            OutlinedButton {
                objectName: "copyPaymentLinkButton"
                enabled: dialog.model !== null && dialog.model.hasPaymentLink
                iconName: "content_copy"
                text: dialog.tr("Copy Link", "复制链接")
                onClicked: dialog.model.copyPaymentLink()
            }
        }
        RowLayout {
            Layout.alignment: Qt.AlignHCenter
            spacing: 8
            BusyIndicator {
                visible: dialog.model !== null && dialog.model.isChecking
                running: visible
                implicitWidth: 24; implicitHeight: 24
            }
            Label {
                objectName: "orderStatus"
                text: dialog.model ? dialog.model.statusMessage : ""
                textFormat: Text.PlainText
                color: dialog.model !== null && dialog.model.paid ? "#43A047" : Material.foreground
            }
        }
        Button {
            objectName: "closeOrderDialogButton"
            flat: true
            text: dialog.tr("Close", "关闭")
            Layout.alignment: Qt.AlignHCenter
            onClicked: dialog.closeOrder()
        }
    }
}
