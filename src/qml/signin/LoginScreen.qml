import QtQuick
import QtQuick.Layouts
import QtQuick.Controls.Material
import Quorvia.State 1.0
import Quorvia.Shell 1.0
import "../widgets"

// The screen of a user who is not signed in: e-mail and password checked on submit, the
// password-reset request, the way to the registration, the language switch and the pre-login
// tunnel banner. A sign-in replaces this screen with the main screen.
Page {
    id: login
    objectName: "LoginScreen"
    readonly property var l10n: AppState.appLocalizations
    readonly property bool chinese: LocalizedText.pick(l10n, "en", "zh") === "zh"
    property bool obscurePassword: true

    function t(english, chineseText) { return LocalizedText.pick(login.l10n, english, chineseText) }

    // The sign-in button's action (the tour and the tests press it through this).
    function submit() {
        if (!form.validate())
            return
        signIn.signIn(email.text, password.text)
    }

    // Enter in a field: the sign-in button's action, while the button is active.
    function submitFromKeyboard() {
        if (!AuthProvider.isLoading)
            submit()
    }

    // The reset dialog's Submit.
    function submitReset() {
        if (!AuthProvider.isLoading && resetForm.validate())
            signIn.requestPasswordReset(resetEmail.text)
    }

    PreLoginTunnelController {
        id: tunnel
        objectName: "loginTunnel"
        appState: AppState
        screenName: "LoginScreen"
    }
    SignInController {
        id: signIn
        objectName: "signInController"
        appState: AppState
        tunnel: tunnel
        onMainScreenRequested: login.StackView.view.replace(null, "../shell/MainScreen.qml", {}, StackView.Immediate)
        onPasswordResetFinished: resetDialog.close()
    }
    FormValidator { id: form; fields: [email, password] }

    AuthCard {
        anchors.fill: parent

        PreLoginTunnelBanner { Layout.fillWidth: true; tunnel: tunnel }
        LanguageSwitchButton { Layout.alignment: Qt.AlignRight }
        AppLogo {
            objectName: "loginLogo"
            Layout.alignment: Qt.AlignHCenter
            Layout.preferredWidth: 72
            Layout.preferredHeight: 72
            MaterialIcon { anchors.centerIn: parent; name: "vpn_lock"; size: 60; color: Material.primary }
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
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: login.t("Login to your account to continue", "登录您的帐户以继续")
            textFormat: Text.PlainText
            color: Material.hintTextColor
        }
        CustomTextField {
            id: email
            objectName: "loginEmail"
            Layout.fillWidth: true
            Layout.topMargin: 8
            label: login.t("Email", "电子邮箱")
            hint: login.t("Enter your email address", "请输入您的电子邮箱")
            prefixIcon: "email"
            inputMethodHints: Qt.ImhEmailCharactersOnly
            validator: (text) => AuthForms.loginEmailError(text, login.chinese)
            onSubmitted: login.submitFromKeyboard()
        }
        CustomTextField {
            id: password
            objectName: "loginPassword"
            Layout.fillWidth: true
            label: login.t("Password", "密码")
            hint: login.t("Enter your password", "请输入您的密码")
            prefixIcon: "lock"
            obscureText: login.obscurePassword
            validator: (text) => AuthForms.loginPasswordError(text, login.chinese)
            suffix: Component {
                ToolButton {
                    objectName: "loginPasswordEye"
                    Accessible.name: login.t("Show password", "显示密码")
                    contentItem: MaterialIcon { name: login.obscurePassword ? "visibility" : "visibility_off"; size: 20; color: "grey" }
                    onClicked: login.obscurePassword = !login.obscurePassword
                }
            }
            onSubmitted: login.submitFromKeyboard()
        }
        Button {
            objectName: "forgotPasswordLink"
            Layout.alignment: Qt.AlignRight
            flat: true
            text: login.t("Forgot Password?", "忘记密码？")
            font.capitalization: Font.MixedCase
            Material.foreground: Material.primary
            onClicked: resetDialog.open()
        }
        // The sign-in button and the way to the registration stay in view while the rest scrolls.
        footer: [
            CustomButton {
                objectName: "loginButton"
                Layout.fillWidth: true
                buttonWidth: Infinity
                text: login.t("Sign In", "登录")
                isLoading: AuthProvider.isLoading
                action: AuthProvider.isLoading ? null : login.submit
            },
            RowLayout {
                Layout.fillWidth: true
                spacing: 12
                Rectangle { Layout.fillWidth: true; height: 1; color: Material.dividerColor }
                Label { text: login.t("OR", "或"); textFormat: Text.PlainText; color: Material.hintTextColor }
                Rectangle { Layout.fillWidth: true; height: 1; color: Material.dividerColor }
            },
            RowLayout {
                Layout.alignment: Qt.AlignHCenter
                spacing: 4
                Label { text: login.t("Don't have an account?", "还没有账户？"); textFormat: Text.PlainText }
                Button {
                    objectName: "signUpLink"
                    flat: true
                    text: login.t("Sign Up", "注册")
                    font.bold: true
                    font.capitalization: Font.MixedCase
                    Material.foreground: Material.primary
                    onClicked: login.StackView.view.push("RegisterScreen.qml")
                }
            }
        ]
    }

    ScreenDialog {
        id: resetDialog
        objectName: "forgotPasswordDialog"
        // Esc is its Cancel; a click outside keeps it open.
        closesOnEscape: true
        initialFocus: resetEmail.input
        width: Math.min(420, login.width - 48)
        title: login.t("Forgot Password?", "忘记密码？")
        onAboutToShow: { resetEmail.text = ""; resetForm.clear(); signIn.passwordResetDialogOpened() }
        onClosed: signIn.passwordResetDialogClosed()

        FormValidator { id: resetForm; fields: [resetEmail] }

        ColumnLayout {
            width: resetDialog.availableWidth
            spacing: 12
            Label {
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                text: login.t("Enter your email address and we will send you a password reset link.",
                              "输入您的电子邮箱，我们将发送密码重置链接。")
                textFormat: Text.PlainText
            }
            CustomTextField {
                id: resetEmail
                objectName: "resetEmail"
                Layout.fillWidth: true
                label: login.t("Email", "电子邮箱")
                hint: login.t("Enter your email address", "请输入您的电子邮箱")
                prefixIcon: "email"
                inputMethodHints: Qt.ImhEmailCharactersOnly
                validator: (text) => AuthForms.resetEmailError(text, login.chinese)
                onSubmitted: login.submitReset()
            }
        }
        footer: DialogButtonBox {
            Button {
                objectName: "resetCancel"
                flat: true
                text: login.t("Cancel", "取消")
                onClicked: resetDialog.close()
            }
            Button {
                objectName: "resetSubmit"
                flat: true
                enabled: !AuthProvider.isLoading
                text: AuthProvider.isLoading ? "" : login.t("Submit", "提交")
                BusyIndicator {
                    anchors.centerIn: parent
                    width: 20
                    height: 20
                    visible: AuthProvider.isLoading
                    running: visible
                }
                onClicked: login.submitReset()
            }
        }
    }
}
