import QtQuick
import QtQuick.Layouts
import QtQuick.Controls.Material
import Quorvia.State 1.0
import Quorvia.Shell 1.0
import "../widgets"

// The checkout page of one plan: the plan, the voucher, the method, the card checkout's
// status, the USDT section, the summary and Submit. It closes itself with true after a
// confirmed payment or an accepted receipt; its back arrow closes it with no result.
Page {
    id: page
    objectName: "PaymentScreenNew"
    property var plan: ({})
    property var result: undefined
    signal finished()
    readonly property var l10n: AppState.appLocalizations
    function tr(english, chinese) { return LocalizedText.pick(l10n, english, chinese) }

    function finish(value) {
        result = value
        finished()
        if (StackView.view)
            StackView.view.pop()
    }

    // The sandbox's steps, which hand their arguments as variants.
    function choose(method) { checkout.selectPaymentMethod(method) }
    function useReceipt(path) { checkout.useReceiptFile(path) }

    // The page follows the keyboard: the focused control (the cursor, in the notes) is scrolled
    // into view, so Tab reaches Submit below the window's edge, and stays there while the page
    // changes its height around it (the receipt's preview or the USDT card coming in above it
    // moves its row of the page down).
    readonly property Item focusedItem: Window.activeFocusItem
    property Item focusedRow: null
    onFocusedItemChanged: {
        focusedRow = null
        for (let item = focusedItem; item; item = item.parent) {
            if (item.parent === column) {
                focusedRow = item
                return revealFocused()
            }
        }
    }
    function revealFocused() {
        if (!focusedItem || !focusedRow)
            return
        if (focusedItem === notesField)
            reveal(notesField, notesField.cursorRectangle)
        else
            reveal(focusedItem, Qt.rect(0, 0, focusedItem.width, focusedItem.height))
    }
    Connections {
        target: page.focusedRow
        function onYChanged() { page.revealFocused() }
        function onHeightChanged() { page.revealFocused() }
    }
    // The page's own height may follow its rows only after they moved: it is looked at again.
    Connections {
        target: scroller
        function onHeightChanged() { page.revealFocused() }
        function onContentHeightChanged() { page.revealFocused() }
    }
    function reveal(item, area) {
        const top = item.mapToItem(column, area.x, area.y).y + column.y - 12
        const bottom = top + area.height + 24
        let y = scroller.contentY
        if (top < y)
            y = top
        else if (bottom > y + scroller.height)
            y = bottom - scroller.height
        scroller.contentY = Math.max(0, Math.min(y, scroller.contentHeight - scroller.height))
    }

    PaymentScreenController {
        id: checkout
        objectName: "paymentScreenController"
        appState: AppState
        plan: page.plan
        onCloseRequested: (value) => page.finish(value)
    }

    // Esc is the back arrow while this page is the one shown (not under a dialog).
    Shortcut {
        sequences: [StandardKey.Cancel]
        enabled: page.StackView.status === StackView.Active
        onActivated: page.StackView.view.pop()
    }

    header: ToolBar {
        RowLayout {
            anchors.fill: parent
            ToolButton {
                objectName: "paymentBack"
                Accessible.name: "Back"
                contentItem: MaterialIcon { name: "arrow_back"; size: 24; color: Material.foreground }
                onClicked: if (page.StackView.view) page.StackView.view.pop()
            }
            Label {
                text: page.tr("Complete Payment", "完成支付")
                textFormat: Text.PlainText
                font.pixelSize: 20
                font.bold: true
                Layout.fillWidth: true
            }
        }
    }

    Flickable {
        id: scroller
        objectName: "paymentScroll"
        anchors.fill: parent
        contentHeight: column.implicitHeight + 48
        clip: true
        ScrollBar.vertical: ScrollBar {}

        ColumnLayout {
            id: column
            x: 24
            y: 24
            // One column that fills the width, 24 px from each edge.
            width: scroller.width - 48
            spacing: 16

            Card {
                objectName: "selectedPlanCard"
                Layout.fillWidth: true
                ColumnLayout {
                    anchors.left: parent.left
                    anchors.right: parent.right
                    spacing: 6
                    Label { text: page.tr("Selected Plan", "已选择方案"); textFormat: Text.PlainText; opacity: 0.6 }
                    Label {
                        text: checkout.planName
                        textFormat: Text.PlainText
                        font.pixelSize: 22
                        font.bold: true
                        elide: Text.ElideRight
                        Layout.fillWidth: true
                    }
                    Label { text: checkout.priceText; textFormat: Text.PlainText; font.bold: true; font.pixelSize: 18; color: Material.primary }
                }
            }

            Card {
                objectName: "voucherCard"
                Layout.fillWidth: true
                ColumnLayout {
                    anchors.left: parent.left
                    anchors.right: parent.right
                    spacing: 8
                    Label { text: page.tr("Voucher Code", "优惠券码"); textFormat: Text.PlainText; font.bold: true }
                    RowLayout {
                        Layout.fillWidth: true
                        spacing: 12
                        TextField {
                            objectName: "voucherField"
                            Accessible.name: page.tr("Voucher Code", "优惠券码")
                            placeholderText: page.tr("Enter voucher code", "请输入优惠券码")
                            text: checkout.voucherCode
                            onTextEdited: checkout.voucherCode = text
                            // Enter: the Apply button's action, while it is active.
                            onAccepted: if (!checkout.isValidatingVoucher) checkout.applyVoucher()
                            Layout.fillWidth: true
                        }
                        Button {
                            objectName: "applyVoucherButton"
                            enabled: !checkout.isValidatingVoucher
                            text: checkout.isValidatingVoucher ? "" : page.tr("Apply", "应用")
                            onClicked: checkout.applyVoucher()
                            BusyIndicator {
                                anchors.centerIn: parent
                                width: 20; height: 20
                                visible: checkout.isValidatingVoucher
                                running: visible
                            }
                        }
                    }
                }
            }

            Card {
                objectName: "paymentMethodCard"
                Layout.fillWidth: true
                ColumnLayout {
                    anchors.left: parent.left
                    anchors.right: parent.right
                    spacing: 8
                    Label { text: page.tr("Payment Method", "支付方式"); textFormat: Text.PlainText; font.bold: true }
                    ComboBox {
                        id: methodBox
                        objectName: "paymentMethodBox"
                        Accessible.name: page.tr("Payment Method", "支付方式")
                        model: checkout.paymentMethods
                        textRole: "label"
                        valueRole: "value"
                        currentIndex: -1
                        displayText: currentIndex < 0 ? page.tr("Please select a payment method", "请选择支付方式") : currentText
                        onActivated: checkout.selectPaymentMethod(currentValue)
                        Layout.fillWidth: true
                    }
                }
            }

            Card {
                objectName: "stripeStatusCard"
                visible: checkout.isStripeProcessing && checkout.stripeStatusMessage !== ""
                tint: Material.theme === Material.Dark ? "#2E2528" : "#FDECEC"
                Layout.fillWidth: true
                ColumnLayout {
                    anchors.left: parent.left
                    anchors.right: parent.right
                    spacing: 8
                    BusyIndicator { running: parent.visible; Layout.alignment: Qt.AlignHCenter }
                    Label {
                        objectName: "stripeStatusText"
                        text: checkout.stripeStatusMessage
                        textFormat: Text.PlainText
                        horizontalAlignment: Text.AlignHCenter
                        wrapMode: Text.Wrap
                        Layout.fillWidth: true
                    }
                    Button {
                        objectName: "stripeCancelButton"
                        flat: true
                        text: "Cancel"
                        onClicked: checkout.cancelStripePayment()
                        Layout.alignment: Qt.AlignHCenter
                    }
                }
            }

            ColumnLayout {
                objectName: "usdtSection"
                visible: checkout.selectedPaymentMethod === "usdt"
                spacing: 16
                Layout.fillWidth: true
                UsdtPaymentCard {
                    visible: checkout.usdtCard.visible === true
                    card: checkout.usdtCard
                    chinese: page.tr("en", "zh") === "zh"
                    onCopyRequested: checkout.copyWalletAddress()
                    Layout.fillWidth: true
                }
                ReceiptUploadCard {
                    receiptImage: checkout.receiptImage
                    chinese: page.tr("en", "zh") === "zh"
                    onPickImage: checkout.pickReceiptImage()
                    Layout.fillWidth: true
                }
                Card {
                    objectName: "notesCard"
                    Layout.fillWidth: true
                    // The label stays above the field; the hint shows while it is empty.
                    ColumnLayout {
                        anchors.left: parent.left
                        anchors.right: parent.right
                        spacing: 4
                        Label {
                            objectName: "notesLabel"
                            text: page.tr("Notes (Optional)", "备注（可选）")
                            textFormat: Text.PlainText
                            font.pixelSize: 12
                            color: notesField.activeFocus ? Material.accent : Material.secondaryTextColor
                        }
                        // Three lines high, growing with its text: a scroller of its own would
                        // take the wheel from the page while the pointer rests on it.
                        TextArea {
                            id: notesField
                            objectName: "notesField"
                            Layout.fillWidth: true
                            Layout.minimumHeight: 96
                            Accessible.name: page.tr("Notes (Optional)", "备注（可选）")
                            placeholderText: page.tr("Additional notes", "附加说明")
                            wrapMode: TextArea.Wrap
                            text: checkout.notes
                            onTextChanged: if (text !== checkout.notes) checkout.notes = text
                            // Tab goes on to Submit, as in every other field, instead of typing a tab.
                            Keys.onTabPressed: nextItemInFocusChain(true).forceActiveFocus(Qt.TabFocusReason)
                            Keys.onBacktabPressed: nextItemInFocusChain(false).forceActiveFocus(Qt.BacktabFocusReason)
                            onCursorRectangleChanged: if (activeFocus) page.reveal(notesField, cursorRectangle)
                        }
                    }
                }
            }

            Card {
                objectName: "paymentSummaryCard"
                tint: Material.theme === Material.Dark ? "#2E2528" : "#FDF1F1"
                Layout.fillWidth: true
                ColumnLayout {
                    anchors.left: parent.left
                    anchors.right: parent.right
                    spacing: 8
                    Label { text: page.tr("Payment Summary", "付款摘要"); textFormat: Text.PlainText; font.bold: true; font.pixelSize: 16 }
                    RowLayout {
                        Layout.fillWidth: true
                        Label { text: page.tr("Original Amount:", "原始金额："); textFormat: Text.PlainText; Layout.fillWidth: true }
                        Label { text: checkout.originalAmountText; textFormat: Text.PlainText }
                    }
                    RowLayout {
                        objectName: "discountRow"
                        visible: checkout.hasDiscount
                        Layout.fillWidth: true
                        Label { text: page.tr("Discount:", "优惠："); textFormat: Text.PlainText; Layout.fillWidth: true }
                        Label { text: checkout.discountText; textFormat: Text.PlainText; color: "#43A047" }
                    }
                    Rectangle { height: 1; color: Material.dividerColor; Layout.fillWidth: true }
                    RowLayout {
                        Layout.fillWidth: true
                        Label { text: page.tr("Total Amount:", "总金额："); textFormat: Text.PlainText; font.bold: true; font.pixelSize: 20; Layout.fillWidth: true }
                        Label { objectName: "totalAmount"; text: checkout.finalAmountText; textFormat: Text.PlainText; font.bold: true; font.pixelSize: 20 }
                    }
                }
            }

            Button {
                id: submitButton
                objectName: "submitPaymentButton"
                enabled: checkout.canSubmit
                highlighted: true
                text: checkout.isProcessing ? "" : page.tr("Submit Payment", "提交付款")
                font.pixelSize: 16
                onClicked: checkout.submitPayment()
                Layout.fillWidth: true
                Layout.preferredHeight: 52
                BusyIndicator {
                    anchors.centerIn: parent
                    width: 24; height: 24
                    visible: checkout.isProcessing
                    running: visible
                }
                // Reached by the keyboard: a frame round the button, since the style's own
                // focus shade barely shows on the filled button in either theme.
                Rectangle {
                    objectName: "submitFocusFrame"
                    anchors.fill: submitButton.background
                    anchors.margins: -3
                    radius: 4
                    color: "transparent"
                    border.width: 2
                    border.color: Material.foreground
                    visible: submitButton.visualFocus
                }
            }
        }
    }
}
