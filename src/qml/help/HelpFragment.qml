import QtQuick
import QtQuick.Layouts
import QtQuick.Controls.Material
import QtQuick.Templates as T
import Quorvia.State 1.0
import Quorvia.Shell 1.0
import "../widgets"

// Tab 4: the FAQ with its search, the support chat, the report upload and the deep scan.
Page {
    id: page
    objectName: "HelpFragment"
    readonly property var l10n: AppState.appLocalizations
    function tr(en, zh) { return LocalizedText.pick(l10n, en, zh) }

    HelpController {
        id: help
        objectName: "helpController"
        languageCode: LocalizedText.pick(page.l10n, "en", "zh")
        onSnackBar: (message, kind) => page.ApplicationWindow.window.showSnackBar(message, kind)
        onDeepScanFinished: summary => { scanResults.summary = summary; scanResults.open() }
    }
    Component.onCompleted: Qt.callLater(help.start)
    Component.onDestruction: help.leave()

    // The theme's app bar: white with the primary colour for its title, no shadow.
    header: ToolBar {
        Material.background: Theme.dark ? "#2b2930" : "white"
        Material.elevation: 0
        Label {
            anchors.centerIn: parent
            text: page.tr("Help & Support", "帮助与支持")
            textFormat: Text.PlainText
            font.pixelSize: 20
            font.bold: true
            color: Theme.dark ? "white" : Theme.primary
        }
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 16
        spacing: 12

        Card {
            objectName: "contactCard"
            Layout.fillWidth: true
            tint: Theme.dark ? Theme.cardColor : Material.color(Material.Red, Material.Shade50)
            ColumnLayout {
                anchors.fill: parent
                Label { text: page.tr("Contact Us", "联系我们"); textFormat: Text.PlainText; font.bold: true; font.pixelSize: 16 }
                TapDelegate {
                    objectName: "supportTile"
                    Layout.fillWidth: true
                    onClicked: help.openSupportChat()
                    // A plain row: the icon right beside its texts, whatever width the tile has.
                    contentItem: Row {
                        spacing: 16
                        MaterialIcon {
                            name: "send"; size: 24; color: Material.accent
                            width: 24
                            anchors.verticalCenter: parent.verticalCenter
                        }
                        Column {
                            anchors.verticalCenter: parent.verticalCenter
                            Label { text: page.tr("Telegram Support", "Telegram 支持"); textFormat: Text.PlainText; font.bold: true }
                            Label { text: help.supportHandle; textFormat: Text.PlainText; opacity: 0.6; font.pixelSize: 12 }
                        }
                    }
                }
            }
        }

        TextField {
            objectName: "searchField"
            Layout.fillWidth: true
            placeholderText: page.tr("Search for help...", "搜索帮助...")
            leftPadding: 40
            onTextChanged: help.searchQuery = text
            MaterialIcon { name: "search"; size: 20; anchors.verticalCenter: parent.verticalCenter; x: 10; opacity: 0.6 }
        }

        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true

            BusyIndicator { anchors.centerIn: parent; running: help.isLoading; visible: running }

            ColumnLayout {
                anchors.centerIn: parent
                visible: !help.isLoading && help.hasError
                MaterialIcon { name: "error_outline"; size: 48; color: "#E53935"; Layout.alignment: Qt.AlignHCenter }
                Label { text: help.errorMessage; textFormat: Text.PlainText; wrapMode: Text.Wrap; Layout.alignment: Qt.AlignHCenter }
                RaisedButton { objectName: "retryButton"; text: page.tr("Retry", "重试"); onClicked: help.retry(); Layout.alignment: Qt.AlignHCenter }
            }

            ColumnLayout {
                anchors.centerIn: parent
                visible: !help.isLoading && !help.hasError && help.faqs.length === 0
                MaterialIcon { name: "help_outline"; size: 48; opacity: 0.5; Layout.alignment: Qt.AlignHCenter }
                Label { objectName: "emptyText"; text: help.emptyText; textFormat: Text.PlainText; Layout.alignment: Qt.AlignHCenter }
            }

            ListView {
                objectName: "faqList"
                anchors.fill: parent
                clip: true
                spacing: 8
                visible: !help.isLoading && !help.hasError && help.faqs.length > 0
                model: help.faqs
                delegate: Card {
                    id: card
                    objectName: "faqCard"
                    required property var modelData
                    property bool expanded: false
                    width: ListView.view.width
                    // Two children (the column and the tap area): the card cannot size itself.
                    contentHeight: cardColumn.implicitHeight
                    ColumnLayout {
                        id: cardColumn
                        width: parent.width
                        RowLayout {
                            Layout.fillWidth: true
                            MaterialIcon { name: "question_answer"; size: 22; color: Material.accent }
                            Label {
                                text: card.modelData.question
                                textFormat: Text.PlainText
                                font.bold: true
                                wrapMode: Text.Wrap
                                Layout.fillWidth: true
                            }
                            MaterialIcon { name: card.expanded ? "expand_less" : "expand_more"; size: 22 }
                        }
                        Label {
                            visible: card.expanded
                            text: card.modelData.answer
                            textFormat: Text.PlainText
                            wrapMode: Text.Wrap
                            Layout.fillWidth: true
                        }
                    }
                    TapArea { name: card.modelData.question; ringRadius: Theme.cardRadius; onTapped: card.expanded = !card.expanded }
                }
            }
        }

        RaisedButton {
            objectName: "deepScanButton"
            iconName: "search"
            Layout.fillWidth: true
            text: page.tr("Deep Diagnostic Scan", "深度诊断扫描")
            onClicked: help.runDeepScan()
        }
        RaisedButton {
            objectName: "uploadLogButton"
            iconName: "upload"
            Layout.fillWidth: true
            text: page.tr("Upload Diagnostic Log", "上传诊断日志")
            onClicked: help.uploadLog()
        }
        RaisedButton {
            objectName: "telegramButton"
            iconName: "send"
            Layout.fillWidth: true
            text: page.tr("Telegram Support", "Telegram 支持")
            onClicked: help.openSupportChat()
        }
    }

    // The upload's and the scan's progress: modal, and no way to dismiss it.
    Dialog {
        objectName: "helpProgressDialog"
        anchors.centerIn: parent
        modal: true
        T.Overlay.modal: Rectangle { color: Theme.scrimColor }
        closePolicy: Popup.NoAutoClose
        visible: help.progressText !== ""
        ColumnLayout {
            BusyIndicator { running: true; Layout.alignment: Qt.AlignHCenter }
            Label { text: help.progressText; textFormat: Text.PlainText; Layout.alignment: Qt.AlignHCenter }
            Label {
                visible: help.progressText === page.tr("Scanning system files...", "正在扫描系统文件...")
                text: page.tr("This may take 10-30 seconds", "这可能需要10-30秒")
                textFormat: Text.PlainText
                font.pixelSize: 12
                opacity: 0.6
            }
        }
    }

    Dialog {
        id: scanResults
        objectName: "deepScanResults"
        property var summary: ({})
        anchors.centerIn: parent
        modal: true
        T.Overlay.modal: Rectangle { color: Theme.scrimColor }
        width: Math.min(page.width - 32, 420)
        title: page.tr("Deep Diagnostic Results", "深度诊断结果")
        footer: DialogButtonBox {
            Button { objectName: "deepScanClose"; flat: true; text: page.tr("Close", "关闭"); DialogButtonBox.buttonRole: DialogButtonBox.RejectRole }
        }
        ColumnLayout {
            width: parent.width
            spacing: 8
            Label {
                text: page.tr("Scan Duration: ", "扫描耗时: ") + (scanResults.summary.durationMs || 0) + "ms"
                textFormat: Text.PlainText
                font.bold: true
            }
            Repeater {
                model: [
                    { title: page.tr("Preferences Files", "Preferences 文件"), count: scanResults.summary.preferenceCount || 0,
                      product: String(scanResults.summary.quorviaCount || 0), warning: false },
                    { title: page.tr("Record Store Data Files", "Record Store 数据文件"), count: scanResults.summary.dataFileCount || 0,
                      product: "", warning: false },
                    { title: page.tr("Lock Files", "锁定文件"), count: scanResults.summary.lockCount || 0,
                      product: "", warning: (scanResults.summary.lockCount || 0) > 0 }
                ]
                delegate: Rectangle {
                    required property var modelData
                    Layout.fillWidth: true
                    implicitHeight: 56
                    radius: 8
                    color: modelData.warning ? "#1FFB8C00" : "#1F1E88E5"
                    RowLayout {
                        anchors.fill: parent
                        anchors.margins: 10
                        ColumnLayout {
                            Layout.fillWidth: true
                            // Filling, so that the column may grow and the counts stand at the right edge.
                            Label { text: modelData.title; textFormat: Text.PlainText; font.bold: true; Layout.fillWidth: true; elide: Text.ElideRight }
                            Label { visible: modelData.product !== ""; text: "Quorvia: " + modelData.product; textFormat: Text.PlainText; font.pixelSize: 12; Layout.fillWidth: true }
                        }
                        // One column of counts, right-aligned, whatever the titles' lengths.
                        Label {
                            text: String(modelData.count)
                            textFormat: Text.PlainText
                            horizontalAlignment: Text.AlignRight
                            Layout.preferredWidth: 56
                            font.pixelSize: 24
                            font.bold: true
                            color: modelData.warning ? "#FB8C00" : "#1E88E5"
                        }
                    }
                }
            }
            Rectangle {
                visible: (scanResults.summary.errors || []).length > 0
                Layout.fillWidth: true
                implicitHeight: errorColumn.implicitHeight + 16
                radius: 8
                color: "#1FE53935"
                ColumnLayout {
                    id: errorColumn
                    anchors.fill: parent
                    anchors.margins: 8
                    Label {
                        text: page.tr("Errors (", "错误 (") + (scanResults.summary.errors || []).length + ")"
                        textFormat: Text.PlainText
                        color: "#E53935"
                        font.bold: true
                    }
                    Repeater {
                        model: scanResults.summary.errors || []
                        delegate: Label {
                            required property string modelData
                            text: "• " + modelData
                            textFormat: Text.PlainText
                            wrapMode: Text.Wrap
                            Layout.fillWidth: true
                        }
                    }
                }
            }
            Label {
                text: page.tr("Full report logged to console", "完整报告已记录到日志")
                textFormat: Text.PlainText
                font.pixelSize: 11
                opacity: 0.6
            }
        }
    }
}
