import QtQuick
import QtQuick.Layouts
import QtQuick.Controls.Material
import Quorvia.State 1.0
import Quorvia.Shell 1.0
import "../widgets"

// The two-factor page, pushed by the settings tab: the switch, the QR code of the secret (the
// secret itself is never shown as text), its save as a PNG and what TOTP is.
Page {
    id: page
    objectName: "AntiLostFragment"
    readonly property bool chinese: LocalizedText.pick(AppState.appLocalizations, "en", "zh") === "zh"
    function tr(en, zh) { return chinese ? zh : en }

    AntiLostController {
        id: controller
        objectName: "antiLostController"
        appState: AppState
    }
    Component.onCompleted: controller.start()
    // Esc is the back control while this page is the one shown (not under a dialog).
    Shortcut {
        sequences: [StandardKey.Cancel]
        enabled: page.StackView.status === StackView.Active
        onActivated: page.ApplicationWindow.window.popView()
    }

    // Transparent over the page, without a shadow; the theme's primary colour and centred title.
    header: ToolBar {
        Material.background: "transparent"
        Material.foreground: Theme.dark ? "white" : Theme.primary
        Material.elevation: 0
        Label {
            anchors.centerIn: parent
            width: Math.min(implicitWidth, parent.width - 2 * 56)
            text: page.tr("Anti Lost - Two Factor Authentication", "防丢失 - 双因素认证")
            textFormat: Text.PlainText
            font.pixelSize: 20
            color: Material.foreground
            elide: Text.ElideRight
        }
        RowLayout {
            anchors.fill: parent
            ToolButton {
                objectName: "antiLostBack"
                Accessible.name: page.tr("Back", "返回")
                contentItem: MaterialIcon { name: "arrow_back"; size: 24; color: Material.foreground }
                onClicked: page.ApplicationWindow.window.popView()
            }
            Item { Layout.fillWidth: true }
        }
    }

    NumberAnimation on opacity { from: 0; to: 1; duration: 300; easing.type: Easing.InOutQuad }

    BusyIndicator {
        objectName: "antiLostLoading"
        anchors.centerIn: parent
        visible: controller.isLoading
        running: visible
    }

    ScrollView {
        id: scroll
        anchors.fill: parent
        visible: !controller.isLoading
        contentWidth: availableWidth

        ColumnLayout {
            // A column of reading width, centred in a wide window.
            width: Math.min(scroll.availableWidth - 32, 720)
            x: Math.max(16, (scroll.availableWidth - width) / 2)
            spacing: 0

            Rectangle {
                objectName: "antiLostHeader"
                Layout.fillWidth: true
                Layout.topMargin: 16
                implicitHeight: headerColumn.implicitHeight + 48
                radius: 16
                border.color: "#90CAF9"
                gradient: Gradient {
                    orientation: Gradient.Horizontal
                    GradientStop { position: 0; color: Theme.dark ? "#1A2A3A" : "#E3F2FD" }
                    GradientStop { position: 1; color: Theme.dark ? "#2A1F3A" : "#F3E5F5" }
                }
                ColumnLayout {
                    id: headerColumn
                    anchors.centerIn: parent
                    width: parent.width - 48
                    spacing: 8
                    MaterialIcon { name: "security"; size: 64; color: "#1E88E5"; Layout.alignment: Qt.AlignHCenter }
                    Label {
                        text: page.tr("Two-Factor Authentication", "双因素认证")
                        textFormat: Text.PlainText
                        font.pixelSize: 22
                        font.bold: true
                        Layout.alignment: Qt.AlignHCenter
                    }
                    Label {
                        text: page.tr("Secure your account with TOTP-based two-factor authentication. Scan the QR code with your authenticator app.",
                                      "使用基于TOTP的双因素认证保护您的账户。使用您的身份验证器应用扫描二维码。")
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        horizontalAlignment: Text.AlignHCenter
                        opacity: 0.7
                        Layout.fillWidth: true
                    }
                }
            }

            Card {
                objectName: "antiLostSwitchCard"
                Layout.fillWidth: true
                Layout.topMargin: 24
                RowLayout {
                    anchors.fill: parent
                    spacing: 16
                    MaterialIcon { name: "verified_user"; size: 24; color: controller.is2FAEnabled ? "#43A047" : "#9E9E9E" }
                    // The texts fill the row (a column of fixed-width labels cannot grow, and the
                    // row then spread its spare width as gaps, the switch floating mid-card).
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 2
                        Label {
                            Layout.fillWidth: true
                            text: page.tr("Two-Factor Authentication", "双因素认证")
                            textFormat: Text.PlainText
                            font.pixelSize: 16
                            font.weight: Font.Medium
                            wrapMode: Text.Wrap
                        }
                        Label {
                            Layout.fillWidth: true
                            text: page.tr("Enable TOTP-based authentication", "启用基于TOTP的身份验证")
                            textFormat: Text.PlainText
                            font.pixelSize: 14
                            color: "#9E9E9E"
                            wrapMode: Text.Wrap
                        }
                    }
                    Switch {
                        objectName: "twoFactorSwitch"
                        Accessible.name: page.tr("Two-Factor Authentication", "双因素认证")
                        Material.accent: "#43A047"
                        checked: controller.is2FAEnabled
                        onToggled: {
                            const chosen = checked
                            checked = Qt.binding(() => controller.is2FAEnabled)
                            controller.toggle2FA(chosen)
                        }
                    }
                }
            }

            // The stored secret could not be read: it is kept, and no other code is shown.
            Card {
                objectName: "antiLostLoadError"
                visible: controller.loadError !== ""
                Layout.fillWidth: true
                Layout.topMargin: 24
                ColumnLayout {
                    anchors.fill: parent
                    spacing: 8
                    MaterialIcon { name: "error"; size: 40; color: "#E53935"; Layout.alignment: Qt.AlignHCenter }
                    Label {
                        text: controller.loadError
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        horizontalAlignment: Text.AlignHCenter
                        Layout.fillWidth: true
                    }
                    Button {
                        objectName: "antiLostRetry"
                        flat: true
                        text: page.tr("Retry", "重试")
                        Layout.alignment: Qt.AlignHCenter
                        onClicked: controller.retryLoad()
                    }
                }
            }

            Card {
                objectName: "antiLostQrCard"
                visible: controller.qrModules.length > 0
                Layout.fillWidth: true
                Layout.topMargin: 24
                Material.elevation: 4
                ColumnLayout {
                    anchors.fill: parent
                    spacing: 12
                    Label { text: page.tr("Scan QR Code", "扫描二维码"); textFormat: Text.PlainText; font.bold: true; font.pixelSize: 16; Layout.alignment: Qt.AlignHCenter }
                    Rectangle {
                        Layout.alignment: Qt.AlignHCenter
                        implicitWidth: 216
                        implicitHeight: 216
                        radius: 12
                        color: "white"
                        border.color: "#E0E0E0"
                        Canvas {
                            id: qrCanvas
                            objectName: "antiLostQr"
                            x: 8
                            y: 8
                            width: 200
                            height: 200
                            property var rows: controller.qrModules
                            onRowsChanged: requestPaint()
                            onPaint: {
                                const ctx = getContext("2d")
                                ctx.fillStyle = "white"
                                ctx.fillRect(0, 0, width, height)
                                if (rows.length === 0)
                                    return
                                const side = 180 / rows.length
                                ctx.fillStyle = "black"
                                for (let y = 0; y < rows.length; ++y)
                                    for (let x = 0; x < rows[y].length; ++x)
                                        if (rows[y][x] === "1")
                                            ctx.fillRect(10 + x * side, 10 + y * side, side + 0.5, side + 0.5)
                            }
                        }
                    }
                    Label {
                        text: page.tr("Use Google Authenticator, Authy, or any TOTP app", "使用Google身份验证器、Authy或任何TOTP应用")
                        textFormat: Text.PlainText
                        font.pixelSize: 12
                        color: "#9E9E9E"
                        Layout.alignment: Qt.AlignHCenter
                    }
                }
            }

            RaisedButton {
                objectName: "saveQrCodeButton"
                visible: controller.qrModules.length > 0
                Layout.fillWidth: true
                Layout.topMargin: 16
                fill: "#1E88E5"
                iconName: "save"
                text: page.tr("Save QR Code to Gallery", "保存二维码到相册")
                onClicked: controller.saveQrCode()
            }

            Rectangle {
                objectName: "antiLostInfo"
                Layout.fillWidth: true
                Layout.topMargin: 24
                Layout.bottomMargin: 24
                implicitHeight: infoColumn.implicitHeight + 32
                radius: 12
                color: Theme.dark ? "#1A2A3A" : "#E3F2FD"
                ColumnLayout {
                    id: infoColumn
                    anchors.fill: parent
                    anchors.margins: 16
                    spacing: 12
                    RowLayout {
                        spacing: 8
                        MaterialIcon { name: "info"; size: 22; color: "#1E88E5" }
                        Label { text: page.tr("2FA Information", "双因素认证信息"); textFormat: Text.PlainText; color: "#1E88E5"; font.bold: true }
                    }
                    Label {
                        Layout.fillWidth: true
                        wrapMode: Text.Wrap
                        textFormat: Text.PlainText
                        font.pixelSize: 14
                        color: Theme.dark ? "#90CAF9" : "#0D47A1"
                        text: page.chinese
                            ? ["• TOTP：基于时间的一次性密码认证", "• 兼容Google身份验证器、Authy和其他TOTP应用",
                               "• 每30秒生成一个新的6位数代码", "• 在安全位置备份您的密钥", "• 启用双因素认证为您的账户增加额外的安全层"].join("\n")
                            : ["• TOTP: Time-based One-Time Password authentication",
                               "• Compatible with Google Authenticator, Authy, and other TOTP apps",
                               "• Generates a new 6-digit code every 30 seconds", "• Backup your secret key in a secure location",
                               "• Enable 2FA to add an extra layer of security to your account"].join("\n")
                    }
                }
            }
        }
    }
}
