import QtQuick
import QtQuick.Layouts
import QtQuick.Controls.Material
import Quorvia.State 1.0
import Quorvia.Shell 1.0
import "../widgets"

// Tab 7: connection, app, diagnostics and security cards.
Page {
    id: page
    objectName: "SettingsFragment"
    readonly property var l10n: AppState.appLocalizations
    readonly property bool chinese: LocalizedText.pick(l10n, "en", "zh") === "zh"
    function tr(en, zh) { return LocalizedText.pick(l10n, en, zh) }
    background: null

    SettingsController {
        id: controller
        objectName: "settingsController"
        appState: AppState
        onSecurityPageRequested: page.ApplicationWindow.window.pushView("settings/AntiLostFragment.qml")
    }

    // Fades in and slides up from a fifth of its height on every opening of the tab.
    ParallelAnimation {
        running: true
        NumberAnimation { target: content; property: "opacity"; from: 0; to: 1; duration: 800; easing.type: Easing.OutQuad }
        NumberAnimation { target: slide; property: "y"; from: page.height * 0.2; to: 0; duration: 800; easing.type: Easing.OutCubic }
    }

    component SectionCard: Card {
        id: section
        property string title: ""
        property string icon: ""
        default property alias rows: rowsColumn.data
        Layout.fillWidth: true
        ColumnLayout {
            id: rowsColumn
            anchors.fill: parent
            spacing: 4
            RowLayout {
                spacing: 8
                Layout.bottomMargin: 8
                MaterialIcon { name: section.icon; size: 24; color: Material.primary }
                Label { text: section.title; textFormat: Text.PlainText; font.pixelSize: 18; font.bold: true }
            }
        }
    }

    component TileText: ColumnLayout {
        property string title: ""
        property string subtitle: ""
        property color tint: Material.foreground
        spacing: 2
        Layout.fillWidth: true
        Label { text: parent.title; textFormat: Text.PlainText; color: parent.tint; font.pixelSize: 15; Layout.fillWidth: true; elide: Text.ElideRight }
        Label {
            objectName: "tileSubtitle"
            text: parent.subtitle
            textFormat: Text.PlainText
            color: parent.tint
            opacity: 0.6
            font.pixelSize: 12
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
    }

    component SwitchTile: RowLayout {
        id: switchTile
        property string title: ""
        property string subtitle: ""
        property string icon: ""
        property bool value: false
        property alias control: toggle
        signal flipped(bool value)
        spacing: 16
        Layout.fillWidth: true
        MaterialIcon { name: switchTile.icon; size: 24; color: Material.foreground; opacity: 0.8 }
        TileText { title: switchTile.title; subtitle: switchTile.subtitle }
        Switch {
            id: toggle
            objectName: switchTile.objectName + "Switch"
            Accessible.name: switchTile.title
            checked: switchTile.value
            onToggled: {
                const chosen = checked
                checked = Qt.binding(() => switchTile.value)
                switchTile.flipped(chosen)
            }
        }
    }

    component TapTile: TapDelegate {
        id: tapTile
        property string title: ""
        property string subtitle: ""
        property string iconName: ""
        property bool destructive: false
        readonly property color tint: destructive ? "#E53935" : Material.foreground
        Layout.fillWidth: true
        Accessible.name: title
        leftPadding: 0
        rightPadding: 0
        contentItem: RowLayout {
            spacing: 16
            MaterialIcon { name: tapTile.iconName; size: 24; color: tapTile.tint; opacity: tapTile.destructive ? 1 : 0.8 }
            TileText { title: tapTile.title; subtitle: tapTile.subtitle; tint: tapTile.tint }
            MaterialIcon { name: "arrow_forward_ios"; size: 16; color: tapTile.tint; opacity: 0.6 }
        }
    }

    Item {
        id: slide
        width: page.width
        height: page.height
        ScrollView {
            id: content
            objectName: "settingsScroll"
            anchors.fill: parent
            contentWidth: availableWidth
            opacity: 0

            ColumnLayout {
                width: content.availableWidth - 32
                x: 16
                spacing: 16

                Item { Layout.preferredHeight: 0 }

                SectionCard {
                    objectName: "connectionCard"
                    title: page.tr("Connection Settings", "连接设置")
                    icon: "settings_ethernet"
                    SwitchTile {
                        objectName: "autoConnect"
                        title: page.tr("Auto Connect", "自动连接")
                        subtitle: page.tr("Connect automatically on app start", "启动应用时自动连接")
                        icon: "power_settings_new"
                        value: SettingsProvider.autoConnect
                        onFlipped: (value) => controller.setAutoConnect(value)
                    }
                    SwitchTile {
                        objectName: "killSwitch"
                        title: page.tr("Kill Switch", "终止开关")
                        subtitle: page.tr("Block internet if VPN disconnects", "VPN断开时阻止网络连接")
                        icon: "security"
                        value: SettingsProvider.killSwitch
                        onFlipped: (value) => controller.setKillSwitch(value)
                    }
                    TapTile {
                        objectName: "routingModeTile"
                        title: page.tr("Routing Mode", "路由模式")
                        subtitle: controller.routingModeLabel(SettingsProvider.routingMode, page.chinese)
                        iconName: "route"
                        onClicked: controller.showRoutingModeDialog()
                    }
                    TapTile {
                        objectName: "dnsTile"
                        title: page.tr("DNS Server", "DNS服务器")
                        subtitle: controller.dnsSummary(SettingsProvider.dnsProvider, SettingsProvider.customPrimaryDns,
                                                        SettingsProvider.customSecondaryDns, page.chinese)
                        iconName: "dns"
                        onClicked: controller.showDnsDialog()
                    }
                }

                SectionCard {
                    objectName: "appCard"
                    title: page.tr("App Settings", "应用设置")
                    icon: "settings"
                    SwitchTile {
                        objectName: "darkMode"
                        title: page.tr("Dark Mode", "深色模式")
                        subtitle: page.tr("Use dark theme", "使用深色主题")
                        icon: "dark_mode"
                        value: SettingsProvider.darkMode
                        onFlipped: (value) => controller.setDarkMode(value)
                    }
                    SwitchTile {
                        objectName: "notifications"
                        title: page.tr("Notifications", "通知")
                        subtitle: page.tr("Show connection notifications", "显示连接通知")
                        icon: "notifications"
                        value: SettingsProvider.notifications
                        onFlipped: (value) => controller.setNotifications(value)
                    }
                    TapTile {
                        objectName: "resetWarningsTile"
                        title: page.tr("Reset Warnings", "重置警告")
                        subtitle: page.tr("Restore dismissed warning dialogs", "恢复已关闭的警告对话框")
                        iconName: "refresh"
                        onClicked: controller.resetWarnings()
                    }
                }

                SectionCard {
                    objectName: "diagnosticsCard"
                    title: page.tr("Diagnostics", "诊断")
                    icon: "bug_report"
                    SwitchTile {
                        objectName: "autoUpload"
                        title: page.tr("Auto Upload Logs", "自动上传日志")
                        subtitle: page.tr("Automatically upload diagnostic logs on connection issues", "连接出现问题时自动上传诊断日志")
                        icon: "upload_file"
                        value: controller.autoUploadEnabled
                        onFlipped: (value) => controller.setAutoUpload(value)
                    }
                }

                SectionCard {
                    objectName: "securityCard"
                    title: page.tr("Security & Privacy", "安全与隐私")
                    icon: "security"
                    TapTile {
                        objectName: "securityTile"
                        title: page.tr("Security Settings", "安全设置")
                        subtitle: page.tr("Kill Switch, DNS Protection, DuzErozu", "终止开关、DNS保护、网络守卫")
                        iconName: "shield"
                        onClicked: controller.securityPageRequested()
                    }
                    TapTile {
                        objectName: "resetAppTile"
                        title: page.tr("Reset App", "重置应用")
                        subtitle: page.tr("Reset all settings to default", "重置所有设置")
                        iconName: "restore"
                        destructive: true
                        onClicked: controller.showResetDialog()
                    }
                }

                Item { Layout.preferredHeight: 8 }
            }
        }
    }
}
