import QtQuick
import QtQuick.Layouts
import QtQuick.Controls.Material
import Quorvia.State 1.0
import Quorvia.Shell 1.0
import "../widgets"

// The technician's screen under "/vpn-diagnostic": status chip, setup panel and the test log.
Page {
    id: page
    objectName: "VpnDiagnosticScreen"
    readonly property var l10n: AppState.appLocalizations
    function tr(en, zh) { return LocalizedText.pick(l10n, en, zh) }
    // The setup verdict's colours in the theme (dark: the binding's dependency).
    function statusTint(ok, dark) { return Theme.statusTint(ok) }
    function statusAccent(ok, dark) { return Theme.statusAccent(ok) }
    function shade(name) {
        return ({ grey: "#E0E0E0", amber: "#FFE082", green: "#A5D6A7", red: "#EF9A9A" })[name] || "#E0E0E0"
    }
    title: tr("Connection Diagnostics", "连接诊断")

    VpnDiagnosticController {
        id: diagnostic
        objectName: "vpnDiagnostic"
        onLogTextChanged: logView.scrollPending = true
    }

    // Esc is the back arrow while this page is the one shown (not under a dialog).
    Shortcut {
        sequences: [StandardKey.Cancel]
        enabled: page.StackView.status === StackView.Active
        onActivated: page.StackView.view.pop()
    }

    // The theme's app bar: white with the primary colour for its title and icons, no shadow,
    // title centred.
    header: ToolBar {
        Material.background: Theme.dark ? "#2b2930" : "white"
        Material.foreground: Theme.dark ? "white" : Theme.primary
        Material.elevation: 0
        Label {
            anchors.centerIn: parent
            text: page.title
            textFormat: Text.PlainText
            font.pixelSize: 20
            color: Material.foreground
        }
        RowLayout {
            anchors.fill: parent
            ToolButton {
                contentItem: MaterialIcon { name: "arrow_back"; size: 24; color: Material.foreground }
                onClicked: page.StackView.view ? page.StackView.view.pop() : undefined
            }
            Item { Layout.fillWidth: true }
            ToolButton {
                objectName: "runDiagnosticsButton"
                enabled: !diagnostic.isRunningDiagnostic
                contentItem: MaterialIcon { name: "refresh"; size: 24; color: Material.foreground }
                ToolTip.visible: hovered
                ToolTip.text: "Run Diagnostics"
                onClicked: diagnostic.runDiagnostic()
            }
            ToolButton {
                objectName: "clearLogButton"
                contentItem: MaterialIcon { name: "delete"; size: 24; color: Material.foreground }
                ToolTip.visible: hovered
                ToolTip.text: "Clear Log"
                onClicked: diagnostic.clearLog()
            }
        }
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 16
        spacing: 8

        RowLayout {
            Layout.fillWidth: true
            Label { text: "VPN Status: "; textFormat: Text.PlainText }
            Rectangle {
                objectName: "statusChip"
                radius: 12
                color: page.shade(diagnostic.statusColor)
                implicitWidth: chipText.implicitWidth + 24
                implicitHeight: 26
                Label { id: chipText; anchors.centerIn: parent; text: diagnostic.statusText; textFormat: Text.PlainText; color: "black" }
            }
            Item { Layout.fillWidth: true }
            RaisedButton {
                objectName: "testButton"
                text: diagnostic.isConnected ? "Test Disconnect" : "Test Connect"
                onClicked: diagnostic.isConnected ? diagnostic.testVpnDisconnection() : diagnostic.testVpnConnection()
            }
        }

        Item {
            Layout.fillWidth: true
            Layout.preferredHeight: (page.height - 160) / 3
            Label {
                anchors.centerIn: parent
                visible: !diagnostic.hasResults
                text: page.tr("Run diagnostics to see results", "运行诊断以查看结果")
                textFormat: Text.PlainText
                opacity: 0.6
            }
            ScrollView {
                id: resultsScroll
                anchors.fill: parent
                visible: diagnostic.hasResults
                clip: true
                ColumnLayout {
                    id: results
                    width: resultsScroll.availableWidth
                    readonly property var panel: diagnostic.resultsPanel
                    Card {
                        Layout.fillWidth: true
                        tint: page.statusTint(results.panel.isReady, Theme.dark)
                        ColumnLayout {
                            RowLayout {
                                spacing: 8
                                MaterialIcon {
                                    objectName: "setupStateIcon"
                                    name: results.panel.isReady ? "check_circle" : "error"
                                    size: 24
                                    color: page.statusAccent(results.panel.isReady, Theme.dark)
                                }
                                Label {
                                    text: results.panel.isReady ? "VPN Setup Ready" : "VPN Setup Issues Detected"
                                    textFormat: Text.PlainText
                                    font.bold: true
                                    color: page.statusAccent(results.panel.isReady, Theme.dark)
                                }
                            }
                            Label {
                                text: results.panel.isReady ? "All required components are properly set up"
                                                                         : "Some components are missing or not properly configured"
                                textFormat: Text.PlainText
                            }
                            Label {
                                text: page.tr("Timestamp: ", "时间戳: ") + (results.panel.timestamp || "N/A")
                                textFormat: Text.PlainText
                            }
                        }
                    }
                    Repeater {
                        model: diagnostic.resultsPanel.sections || []
                        delegate: Card {
                            required property var modelData
                            Layout.fillWidth: true
                            ColumnLayout {
                                width: parent.width
                                RowLayout {
                                    MaterialIcon { name: modelData.ok ? "check_circle" : "error"; size: 20; color: modelData.ok ? "#2E7D32" : "#C62828" }
                                    Label { text: modelData.title; textFormat: Text.PlainText; font.bold: true }
                                }
                                Label { visible: modelData.subtitle !== ""; text: modelData.subtitle; textFormat: Text.PlainText; opacity: 0.7 }
                                Repeater {
                                    model: modelData.items
                                    delegate: RowLayout {
                                        required property var modelData
                                        MaterialIcon { name: modelData.exists ? "check" : "close"; size: 16; color: modelData.exists ? "#2E7D32" : "#C62828" }
                                        Label { text: modelData.name; textFormat: Text.PlainText; font.family: "Courier" }
                                        Label { text: modelData.size + " bytes"; textFormat: Text.PlainText }
                                    }
                                }
                            }
                        }
                    }
                }
            }
        }

        MenuSeparator { Layout.fillWidth: true }
        RowLayout {
            Label { text: "Connection Log"; textFormat: Text.PlainText; font.bold: true; Layout.fillWidth: true }
            BusyIndicator { running: diagnostic.isRunningDiagnostic; visible: running; implicitWidth: 20; implicitHeight: 20 }
        }
        Rectangle {
            Layout.fillWidth: true
            Layout.fillHeight: true
            color: "#212121"
            radius: 6
            Flickable {
                id: logView
                objectName: "logPanel"
                anchors.fill: parent
                anchors.margins: 8
                clip: true
                contentHeight: logText.implicitHeight
                property bool scrollPending: false

                // Once the frame with the new line is drawn its height is known: glide to the end.
                Connections {
                    target: logView.Window.window
                    enabled: logView.scrollPending
                    function onFrameSwapped() {
                        logView.scrollPending = false
                        logView.scrollToEnd()
                    }
                }

                function scrollToEnd() {
                    const end = Math.max(0, contentHeight - height)
                    if (!visible || !Window.window || !Window.window.visible || end === contentY)
                        return
                    scrollAnimation.to = end
                    scrollAnimation.restart()
                }

                NumberAnimation {
                    id: scrollAnimation
                    objectName: "logScroll"
                    target: logView
                    property: "contentY"
                    duration: 300
                    // The standard ease-out curve: fast at first, settling on the newest line.
                    easing.type: Easing.Bezier
                    easing.bezierCurve: [0.0, 0.0, 0.58, 1.0, 1.0, 1.0]
                }
                TextEdit {
                    id: logText
                    width: logView.width
                    readOnly: true
                    selectByMouse: true
                    textFormat: TextEdit.PlainText
                    text: diagnostic.logText
                    font.family: "Courier"
                    font.pixelSize: 12
                    color: "#B9F6CA"
                    wrapMode: TextEdit.Wrap
                }
            }
        }
    }
}
