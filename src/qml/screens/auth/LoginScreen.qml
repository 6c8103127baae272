import QtQuick
import QtQuick.Layouts
import QtQuick.Controls.Material
import Quorvia.State 1.0
import "../../widgets"

// Stand-in of the sign-in screen until the account screens arrive: e-mail and password,
// the sign-in call and the language switch in the top right corner.
Page {
    id: login
    objectName: "LoginScreen"
    readonly property var l10n: AppState.appLocalizations

    LanguageSwitchButton {
        anchors.top: parent.top
        anchors.right: parent.right
        anchors.margins: 8
    }

    ColumnLayout {
        anchors.centerIn: parent
        width: Math.min(360, parent.width - 48)
        spacing: 12
        MaterialIcon { Layout.alignment: Qt.AlignHCenter; name: "vpn_lock"; size: 64; color: Material.primary }
        Label {
            Layout.alignment: Qt.AlignHCenter
            text: LocalizedText.pick(login.l10n, "Sign in to Quorvia", "登录 Quorvia")
            textFormat: Text.PlainText
            font.pixelSize: 24
            font.bold: true
        }
        TextField {
            id: email
            objectName: "loginEmail"
            Layout.fillWidth: true
            placeholderText: LocalizedText.pick(login.l10n, "E-mail", "邮箱")
        }
        TextField {
            id: password
            objectName: "loginPassword"
            Layout.fillWidth: true
            echoMode: TextInput.Password
            placeholderText: LocalizedText.pick(login.l10n, "Password", "密码")
        }
        Label {
            Layout.fillWidth: true
            visible: AuthProvider.errorMessage.length > 0
            text: AuthProvider.errorMessage
            textFormat: Text.PlainText
            color: "#C62828"
            wrapMode: Text.Wrap
        }
        RaisedButton {
            objectName: "loginButton"
            Layout.fillWidth: true
            enabled: email.text.length > 0 && password.text.length > 0
            text: LocalizedText.pick(login.l10n, "Sign In", "登录")
            onClicked: AuthProvider.login(email.text, password.text, function(ok) {
                if (ok === true)
                    login.StackView.view.replace(null, "../MainScreen.qml", {}, StackView.Immediate)
            })
        }
    }
}
