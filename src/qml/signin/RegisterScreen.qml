import QtQuick
import QtQuick.Layouts
import QtQuick.Controls.Material
import Quorvia.State 1.0
import Quorvia.Shell 1.0
import "../widgets"

// The registration over the sign-in screen: name, e-mail, password and its confirmation
// checked on submit, then the consent to the terms. A registration signs the new user in and
// replaces this screen with the main screen; the sign-in screen stays beneath it.
Page {
    id: registration
    objectName: "RegisterScreen"
    readonly property var l10n: AppState.appLocalizations
    readonly property bool chinese: LocalizedText.pick(l10n, "en", "zh") === "zh"
    property bool obscurePassword: true
    property bool obscureConfirmPassword: true
    property bool agreeToTerms: false

    function t(english, chineseText) { return LocalizedText.pick(registration.l10n, english, chineseText) }

    function submit() {
        if (!form.validate())
            return
        controller.createAccount(name.text, email.text, password.text, registration.agreeToTerms)
    }

    // Enter in a field: the create button's action, while the button is active.
    function submitFromKeyboard() {
        if (!AuthProvider.isLoading)
            submit()
    }

    function close() {
        registration.StackView.view.pop()
    }

    PreLoginTunnelController {
        id: tunnel
        objectName: "registerTunnel"
        appState: AppState
        screenName: "RegisterScreen"
    }
    RegisterController {
        id: controller
        objectName: "registerController"
        appState: AppState
        tunnel: tunnel
        onMainScreenRequested: registration.StackView.view.replace("../shell/MainScreen.qml", {}, StackView.Immediate)
    }
    FormValidator { id: form; fields: [name, email, password, confirmation] }
    PasswordPair { passwordField: password; confirmationField: confirmation }
    // Esc is the back arrow while this screen is the one shown (not under a dialog).
    Shortcut {
        sequences: [StandardKey.Cancel]
        enabled: registration.StackView.status === StackView.Active
        onActivated: registration.close()
    }

    AuthCard {
        anchors.fill: parent

        PreLoginTunnelBanner { Layout.fillWidth: true; tunnel: tunnel; offText: "点击连接VPN进行注册" }
        // The back arrow at the left of the logo's row, so the form needs no row of its own for it.
        Item {
            Layout.fillWidth: true
            implicitHeight: 72
            ToolButton {
                objectName: "registerBack"
                anchors.left: parent.left
                anchors.top: parent.top
                Accessible.name: registration.t("Back", "返回")
                contentItem: MaterialIcon { name: "arrow_back"; size: 24; color: Material.foreground }
                onClicked: registration.close()
            }
            AppLogo {
                objectName: "registerLogo"
                anchors.centerIn: parent
                width: 72
                height: 72
                MaterialIcon { anchors.centerIn: parent; name: "vpn_lock"; size: 60; color: Material.primary }
            }
        }
        Label {
            Layout.alignment: Qt.AlignHCenter
            text: "Quorvia"
            textFormat: Text.PlainText
            font.pixelSize: 28
            font.bold: true
            color: Material.primary
        }
        Label {
            Layout.alignment: Qt.AlignHCenter
            text: registration.t("Create Account", "创建账户")
            textFormat: Text.PlainText
            font.pixelSize: 20
            font.bold: true
        }
        Label {
            Layout.alignment: Qt.AlignHCenter
            text: registration.t("Join us for secure browsing", "加入我们，安全浏览")
            textFormat: Text.PlainText
            color: Material.hintTextColor
        }
        CustomTextField {
            id: name
            objectName: "registerName"
            onSubmitted: registration.submitFromKeyboard()
            Layout.fillWidth: true
            label: registration.t("Name", "姓名")
            hint: registration.t("Enter your full name", "请输入您的全名")
            prefixIcon: "person"
            validator: (text) => AuthForms.registerNameError(text, registration.chinese)
        }
        CustomTextField {
            id: email
            objectName: "registerEmail"
            onSubmitted: registration.submitFromKeyboard()
            Layout.fillWidth: true
            label: registration.t("Email", "电子邮箱")
            hint: registration.t("Enter your email address", "请输入您的电子邮箱")
            prefixIcon: "email"
            inputMethodHints: Qt.ImhEmailCharactersOnly
            validator: (text) => AuthForms.registerEmailError(text, registration.chinese)
        }
        CustomTextField {
            id: password
            objectName: "registerPassword"
            onSubmitted: registration.submitFromKeyboard()
            Layout.fillWidth: true
            label: registration.t("Password", "密码")
            hint: registration.t("Enter your password", "请输入您的密码")
            prefixIcon: "lock"
            obscureText: registration.obscurePassword
            validator: (text) => AuthForms.registerPasswordError(text, registration.chinese)
            suffix: Component {
                MaterialIcon {
                    name: registration.obscurePassword ? "visibility_off" : "visibility"
                    size: 22
                    color: "grey"
                    TapHandler { onTapped: registration.obscurePassword = !registration.obscurePassword }
                }
            }
        }
        CustomTextField {
            id: confirmation
            objectName: "registerConfirmPassword"
            onSubmitted: registration.submitFromKeyboard()
            Layout.fillWidth: true
            label: registration.t("Confirm Password", "确认密码")
            hint: registration.t("Confirm your password", "请确认您的密码")
            prefixIcon: "lock"
            obscureText: registration.obscureConfirmPassword
            validator: (text) => AuthForms.registerConfirmError(text, password.text, registration.chinese)
            suffix: Component {
                MaterialIcon {
                    name: registration.obscureConfirmPassword ? "visibility_off" : "visibility"
                    size: 22
                    color: "grey"
                    TapHandler { onTapped: registration.obscureConfirmPassword = !registration.obscureConfirmPassword }
                }
            }
        }
        RowLayout {
            Layout.fillWidth: true
            spacing: 0
            CheckBox {
                objectName: "registerConsent"
                checked: registration.agreeToTerms
                onToggled: registration.agreeToTerms = checked
                Accessible.name: registration.t("I agree to the Terms of Service and Privacy Policy", "我同意 服务条款 和 隐私政策")
            }
            Label {
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                textFormat: Text.StyledText
                linkColor: Material.primary
                // Fixed texts of our own: the two names are underlined and lead nowhere.
                text: registration.t("I agree to the", "我同意") + " <u><font color=\"" + Material.primary + "\">"
                      + registration.t("Terms of Service", "服务条款") + "</font></u> " + registration.t("and", "和")
                      + " <u><font color=\"" + Material.primary + "\">" + registration.t("Privacy Policy", "隐私政策")
                      + "</font></u>"
            }
        }

        // The create button and the way back stay in view while the fields scroll.
        footer: [
            CustomButton {
                objectName: "registerButton"
                Layout.fillWidth: true
                buttonWidth: Infinity
                text: registration.t("Create Account", "创建账户")
                isLoading: AuthProvider.isLoading
                action: AuthProvider.isLoading ? null : registration.submit
            },
            RowLayout {
                Layout.alignment: Qt.AlignHCenter
                spacing: 4
                Label { text: registration.t("Already have an account?", "已有账户？") + " "; textFormat: Text.PlainText }
                Button {
                    objectName: "registerSignInLink"
                    flat: true
                    text: registration.t("Sign In", "登录")
                    font.bold: true
                    font.capitalization: Font.MixedCase
                    Material.foreground: Material.primary
                    onClicked: registration.close()
                }
            }
        ]
    }
}
