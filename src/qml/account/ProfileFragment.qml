import QtQuick
import QtQuick.Layouts
import QtQuick.Controls.Material
import Quorvia.State 1.0
import Quorvia.Shell 1.0
import "../widgets"

// Tab 6: the signed-in account with its edit forms, the password change, the device manager,
// the account refresh and the sign-out.
Page {
    id: profile
    objectName: "ProfileFragment"
    readonly property var l10n: AppState.appLocalizations
    readonly property bool chinese: LocalizedText.pick(l10n, "en", "zh") === "zh"
    property bool isEditing: false
    property bool isChangingPassword: false
    property bool obscureCurrentPassword: true
    property bool obscureNewPassword: true
    property bool obscureConfirmPassword: true
    // The header follows every notification of the auth state and the language, and the
    // controller's state tree, which it may be given after this binding first ran.
    readonly property var headerInfo: {
        AuthProvider.user; AuthProvider.isLoading; controller.appState
        return controller.header(profile.chinese)
    }

    function t(english, chineseText) { return LocalizedText.pick(profile.l10n, english, chineseText) }

    function fill() {
        const form = controller.loadUserData()
        nameText.text = form.name
        emailText.text = form.email
    }
    function save() {
        if (form.validate())
            controller.saveProfile(nameField.text, emailField.text)
    }
    function change() {
        if (form.validate())
            controller.changePassword(currentPassword.text, newPassword.text)
    }
    function clearPasswords() {
        currentPassword.text = ""
        newPassword.text = ""
        confirmPassword.text = ""
    }

    ProfileController {
        id: controller
        objectName: "profileController"
        appState: AppState
        onProfileSaved: {
            nameText.text = nameField.text
            emailText.text = emailField.text
            profile.isEditing = false
        }
        onPasswordChanged: { profile.isChangingPassword = false; profile.clearPasswords() }
        // The sign-in screen alone, so that back navigation cannot return to the main screen.
        onSignInRequested: profile.ApplicationWindow.window.replaceWith("LoginScreen")
    }
    // The texts of the two rows: the form's, not the user's, once the tab has opened.
    QtObject { id: nameText; property string text: "" }
    QtObject { id: emailText; property string text: "" }
    FormValidator {
        id: form
        fields: (profile.isEditing ? [nameField, emailField] : [])
                .concat(profile.isChangingPassword ? [currentPassword, newPassword, confirmPassword] : [])
    }
    PasswordPair { passwordField: newPassword; confirmationField: confirmPassword }
    Component.onCompleted: fill()

    component SectionCard: Card {
        id: section
        property string icon: ""
        property string title: ""
        default property alias body: sectionBody.data
        Layout.fillWidth: true
        contentItem: ColumnLayout {
            spacing: 12
            RowLayout {
                spacing: 8
                MaterialIcon { name: section.icon; size: 22; color: Material.primary }
                Label { text: section.title; textFormat: Text.PlainText; font.bold: true; font.pixelSize: 16 }
            }
            ColumnLayout { id: sectionBody; Layout.fillWidth: true; spacing: 8 }
        }
    }
    component InfoRow: RowLayout {
        property string label: ""
        property string value: ""
        Layout.fillWidth: true
        Label { text: parent.label; textFormat: Text.PlainText; color: Material.hintTextColor; Layout.preferredWidth: 100 }
        Label { text: parent.value; textFormat: Text.PlainText; Layout.fillWidth: true; elide: Text.ElideRight }
    }
    component EyeButton: ToolButton {
        property bool hidden: true
        signal flip()
        contentItem: MaterialIcon { name: parent.hidden ? "visibility" : "visibility_off"; size: 20; color: "grey" }
        onClicked: flip()
    }

    Flickable {
        id: scroller
        anchors.fill: parent
        contentHeight: column.implicitHeight + 48
        clip: true
        ScrollBar.vertical: ScrollBar {}

        ColumnLayout {
            id: column
            x: Math.max(16, (scroller.width - width) / 2)
            y: 24
            width: Math.min(640, scroller.width - 32)
            spacing: 16
            opacity: 0
            NumberAnimation on opacity { from: 0; to: 1; duration: 800; easing.type: Easing.OutQuad }

            // Header.
            Rectangle {
                objectName: "profileHeader"
                Layout.fillWidth: true
                implicitHeight: headerColumn.implicitHeight + 40
                radius: 16
                gradient: Gradient {
                    orientation: Gradient.Horizontal
                    GradientStop { position: 0; color: profile.Material.primary }
                    GradientStop { position: 1; color: Qt.darker(profile.Material.primary, 1.4) }
                }
                ColumnLayout {
                    id: headerColumn
                    anchors.centerIn: parent
                    width: parent.width - 40
                    spacing: 6
                    Rectangle {
                        Layout.alignment: Qt.AlignHCenter
                        width: 72; height: 72; radius: 36
                        color: "white"
                        MaterialIcon { anchors.centerIn: parent; name: "person"; size: 44; color: Material.primary }
                    }
                    // The name and the address are the user's: a long one is cut short inside the card.
                    Label {
                        objectName: "profileName"
                        Layout.fillWidth: true
                        horizontalAlignment: Text.AlignHCenter
                        elide: Text.ElideRight
                        text: profile.headerInfo.name
                        textFormat: Text.PlainText
                        color: "white"; font.pixelSize: 22; font.bold: true
                    }
                    Label {
                        objectName: "profileEmail"
                        Layout.fillWidth: true
                        horizontalAlignment: Text.AlignHCenter
                        elide: Text.ElideRight
                        text: profile.headerInfo.email
                        textFormat: Text.PlainText
                        color: "white"; opacity: 0.9
                    }
                    Rectangle {
                        id: planPill
                        Layout.alignment: Qt.AlignHCenter
                        implicitWidth: badgeRow.implicitWidth + 20
                        implicitHeight: badgeRow.implicitHeight + 8
                        radius: height / 2
                        color: profile.headerInfo.premium ? Theme.pillBackground("amber") : Qt.rgba(1, 1, 1, 0.25)
                        readonly property color textColor: profile.headerInfo.premium ? Theme.pillText("amber") : "white"
                        RowLayout {
                            id: badgeRow
                            anchors.centerIn: parent
                            spacing: 4
                            MaterialIcon { name: profile.headerInfo.premium ? "star" : "person"; size: 16; color: planPill.textColor }
                            Label {
                                objectName: "profilePlan"
                                text: profile.headerInfo.plan
                                textFormat: Text.PlainText
                                color: planPill.textColor; font.bold: true
                            }
                        }
                    }
                    Label {
                        visible: profile.headerInfo.expiry !== ""
                        Layout.alignment: Qt.AlignHCenter
                        text: profile.headerInfo.expiry
                        textFormat: Text.PlainText
                        color: "white"; opacity: 0.9
                    }
                }
            }

            SectionCard {
                objectName: "profileAccountSection"
                icon: "person"
                title: profile.t("Account Information", "账户信息")
                InfoRow { visible: !profile.isEditing; label: profile.t("Name", "姓名"); value: nameText.text }
                InfoRow { visible: !profile.isEditing; label: profile.t("Email", "邮箱"); value: emailText.text }
                CustomButton {
                    objectName: "profileEdit"
                    visible: !profile.isEditing
                    Layout.fillWidth: true
                    buttonWidth: Infinity
                    isOutlined: true
                    icon: "edit"
                    text: profile.t("Edit", "编辑")
                    action: () => {
                        nameField.text = nameText.text
                        emailField.text = emailText.text
                        profile.isEditing = true
                    }
                }
                CustomTextField {
                    id: nameField
                    objectName: "profileNameField"
                    onSubmitted: if (!AuthProvider.isLoading) profile.save()
                    visible: profile.isEditing
                    Layout.fillWidth: true
                    label: profile.t("Name", "姓名")
                    prefixIcon: "person"
                    validator: (text) => AuthForms.profileNameError(text, profile.chinese)
                }
                CustomTextField {
                    id: emailField
                    objectName: "profileEmailField"
                    onSubmitted: if (!AuthProvider.isLoading) profile.save()
                    visible: profile.isEditing
                    Layout.fillWidth: true
                    label: profile.t("Email", "邮箱")
                    prefixIcon: "email"
                    inputMethodHints: Qt.ImhEmailCharactersOnly
                    validator: (text) => AuthForms.profileEmailError(text, profile.chinese)
                }
                RowLayout {
                    visible: profile.isEditing
                    Layout.fillWidth: true
                    spacing: 12
                    CustomButton {
                        Layout.fillWidth: true
                        Layout.preferredWidth: 1
                        buttonWidth: Infinity
                        isOutlined: true
                        text: "Cancel"
                        action: () => { profile.isEditing = false; nameField.errorText = ""; emailField.errorText = ""; profile.fill() }
                    }
                    CustomButton {
                        objectName: "profileSave"
                        Layout.fillWidth: true
                        Layout.preferredWidth: 1
                        buttonWidth: Infinity
                        text: profile.t("Save", "保存")
                        isLoading: AuthProvider.isLoading
                        action: AuthProvider.isLoading ? null : profile.save
                    }
                }
            }

            SectionCard {
                objectName: "profilePasswordSection"
                icon: "lock"
                title: profile.t("Password", "密码")
                InfoRow { visible: !profile.isChangingPassword; label: profile.t("Password", "密码"); value: "••••••••" }
                CustomButton {
                    objectName: "profileChangePassword"
                    visible: !profile.isChangingPassword
                    Layout.fillWidth: true
                    buttonWidth: Infinity
                    isOutlined: true
                    icon: "lock_reset"
                    text: profile.t("Change Password", "更改密码")
                    action: () => { profile.isChangingPassword = true }
                }
                CustomTextField {
                    id: currentPassword
                    objectName: "profileCurrentPassword"
                    onSubmitted: if (!AuthProvider.isLoading) profile.change()
                    visible: profile.isChangingPassword
                    Layout.fillWidth: true
                    label: profile.t("Current Password", "当前密码")
                    prefixIcon: "lock"
                    obscureText: profile.obscureCurrentPassword
                    validator: (text) => AuthForms.currentPasswordError(text, profile.chinese)
                    suffix: Component {
                        EyeButton { hidden: profile.obscureCurrentPassword; onFlip: profile.obscureCurrentPassword = !profile.obscureCurrentPassword }
                    }
                }
                CustomTextField {
                    id: newPassword
                    objectName: "profileNewPassword"
                    onSubmitted: if (!AuthProvider.isLoading) profile.change()
                    visible: profile.isChangingPassword
                    Layout.fillWidth: true
                    label: profile.t("New Password", "新密码")
                    prefixIcon: "lock"
                    obscureText: profile.obscureNewPassword
                    validator: (text) => AuthForms.newPasswordError(text, profile.chinese)
                    suffix: Component {
                        EyeButton { hidden: profile.obscureNewPassword; onFlip: profile.obscureNewPassword = !profile.obscureNewPassword }
                    }
                }
                CustomTextField {
                    id: confirmPassword
                    objectName: "profileConfirmPassword"
                    onSubmitted: if (!AuthProvider.isLoading) profile.change()
                    visible: profile.isChangingPassword
                    Layout.fillWidth: true
                    label: profile.t("Confirm Password", "确认密码")
                    prefixIcon: "lock"
                    obscureText: profile.obscureConfirmPassword
                    validator: (text) => AuthForms.profileConfirmError(text, newPassword.text, profile.chinese)
                    suffix: Component {
                        EyeButton { hidden: profile.obscureConfirmPassword; onFlip: profile.obscureConfirmPassword = !profile.obscureConfirmPassword }
                    }
                }
                RowLayout {
                    visible: profile.isChangingPassword
                    Layout.fillWidth: true
                    spacing: 12
                    CustomButton {
                        Layout.fillWidth: true
                        Layout.preferredWidth: 1
                        buttonWidth: Infinity
                        isOutlined: true
                        text: "Cancel"
                        action: () => {
                            profile.isChangingPassword = false
                            profile.clearPasswords()
                            currentPassword.errorText = ""; newPassword.errorText = ""; confirmPassword.errorText = ""
                        }
                    }
                    CustomButton {
                        objectName: "profileChange"
                        Layout.fillWidth: true
                        Layout.preferredWidth: 1
                        buttonWidth: Infinity
                        text: profile.t("Change", "更改")
                        isLoading: AuthProvider.isLoading
                        action: AuthProvider.isLoading ? null : profile.change
                    }
                }
            }

            SectionCard {
                objectName: "profileDevicesSection"
                icon: "devices"
                title: profile.chinese ? "我的设备" : "My Devices"
                TapDelegate {
                    objectName: "profileManageDevices"
                    Layout.fillWidth: true
                    Accessible.name: text
                    text: profile.chinese ? "管理设备" : "Manage Devices"
                    background: Rectangle {
                        radius: 8
                        color: "transparent"
                        border.width: 1
                        border.color: Material.dividerColor
                    }
                    contentItem: RowLayout {
                        spacing: 12
                        MaterialIcon { name: "settings"; size: 20; color: Material.primary }
                        Label { text: profile.chinese ? "管理设备" : "Manage Devices"; textFormat: Text.PlainText; Layout.fillWidth: true }
                        MaterialIcon { name: "arrow_forward_ios"; size: 16; color: Material.hintTextColor }
                    }
                    onClicked: controller.showDeviceManager()
                }
            }

            CustomButton {
                objectName: "profileRefresh"
                Layout.fillWidth: true
                buttonWidth: Infinity
                isOutlined: true
                icon: "refresh"
                text: profile.t("Refresh Account", "刷新账户")
                isLoading: AuthProvider.isLoading
                action: AuthProvider.isLoading ? null : () => controller.refreshAccount()
            }
            CustomButton {
                objectName: "profileLogout"
                Layout.fillWidth: true
                buttonWidth: Infinity
                isOutlined: true
                icon: "logout"
                textColor: "#E53935"
                borderColor: "#E53935"
                text: profile.t("Logout", "登出")
                action: () => controller.logout()
            }
        }
    }
}
