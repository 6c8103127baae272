import QtQuick
import QtQuick.Layouts
import QtQuick.Controls.Material
import Quorvia.State 1.0
import Quorvia.Shell 1.0
import "../widgets"

// Tab 5: the vouchers the backend offers the account, each with its copy button; pulling the
// page down loads them again.
Page {
    id: page
    objectName: "VouchersFragment"
    readonly property var l10n: AppState.appLocalizations
    function t(english, chineseText) { return LocalizedText.pick(page.l10n, english, chineseText) }

    VouchersController {
        id: vouchers
        objectName: "vouchersController"
        appState: AppState
    }
    Component.onCompleted: vouchers.load()

    Flickable {
        id: scroller
        anchors.fill: parent
        contentHeight: Math.max(height + 1, column.implicitHeight + 48)
        boundsBehavior: Flickable.DragOverBounds
        clip: true
        ScrollBar.vertical: ScrollBar {}
        // The pull: released far enough above the top, it loads again.
        onDragEnded: if (contentY < -80) vouchers.load()

        ColumnLayout {
            id: column
            x: Math.max(16, (scroller.width - width) / 2)
            y: 24
            width: Math.min(720, scroller.width - 32)
            spacing: 16
            opacity: 0
            NumberAnimation on opacity { from: 0; to: 1; duration: 800; easing.type: Easing.OutQuad }

            RowLayout {
                Layout.fillWidth: true
                Label {
                    Layout.fillWidth: true
                    text: page.t("Available Vouchers", "可用优惠券")
                    textFormat: Text.PlainText
                    font.pixelSize: 24
                    font.bold: true
                }
                ToolButton {
                    objectName: "vouchersRefresh"
                    Accessible.name: page.t("Refresh", "刷新")
                    ToolTip.visible: hovered
                    ToolTip.text: Accessible.name
                    contentItem: MaterialIcon { name: "refresh"; size: 24; color: Material.foreground }
                    onClicked: vouchers.load()
                }
            }

            BusyIndicator {
                objectName: "vouchersLoading"
                Layout.alignment: Qt.AlignHCenter
                Layout.topMargin: 48
                visible: vouchers.isLoading
                running: visible
            }

            ColumnLayout {
                objectName: "vouchersEmpty"
                Layout.fillWidth: true
                Layout.topMargin: 64
                visible: !vouchers.isLoading && vouchers.cards.length === 0
                spacing: 12
                MaterialIcon { Layout.alignment: Qt.AlignHCenter; name: "card_giftcard"; size: 80; color: "#BDBDBD" }
                // Filling the width lets the empty state stretch and so stand in the middle.
                Label {
                    Layout.fillWidth: true
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                    text: page.t("No Available Vouchers", "无可用优惠券")
                    textFormat: Text.PlainText
                    color: "grey"
                    font.pixelSize: 16
                }
            }

            Repeater {
                model: vouchers.isLoading ? [] : vouchers.cards
                delegate: VoucherCard {
                    required property var modelData
                    Layout.fillWidth: true
                    voucher: modelData
                    onCopy: vouchers.copyCode(modelData.code)
                }
            }
        }
    }
}
