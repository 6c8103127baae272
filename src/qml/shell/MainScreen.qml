import QtQuick
import QtQuick.Layouts
import QtQuick.Controls.Material
import QtQuick.Templates as T
import Quorvia.State 1.0
import Quorvia.Shell 1.0
import "../widgets"

// The signed-in shell: app bar with its badges, the drawer and the selected tab.
Page {
    id: screen
    objectName: "MainScreen"
    readonly property var l10n: AppState.appLocalizations
    readonly property color primary: "#E53935"
    // The folder of each tab's view, by the tab's name.
    MainScreenController {
        id: controller
        appState: AppState
        onShareRequested: shareDialog.open()
        onServerSwitchingNoticeRequested: notice.open()
        onServerSwitchingNoticeClosed: notice.close()
        onLogoutConfirmationRequested: logoutDialog.open()
        onLoginScreenRequested: screen.StackView.view.replace(null, "../signin/LoginScreen.qml", {}, StackView.Immediate)
        onCheckingDialogOpened: checkingDialog.open()
        onCheckingDialogClosed: checkingDialog.close()
        onSnackBarRequested: (text, color) => screen.ApplicationWindow.window.showSnackBar(text, color)
        onTimedSnackBarRequested: (text, color, durationMs) =>
            screen.ApplicationWindow.window.showTimedSnackBar(text, color, durationMs)
        onUpdateDialogRequested: (updateInfo, dismissible) => screen.ApplicationWindow.window.openUpdateDialog(updateInfo, dismissible)
    }

    function openDrawer() {
        drawer.open()
        entryAnimation.start()
    }

    // The app bar's badges: the shade that reads on the bar of the theme (dark: the binding's dependency).
    function badgeTint(name, dark) {
        return Theme.badgeColor(name)
    }

    header: ToolBar {
        // No elevation: the app bar casts no shadow.
        Material.elevation: 0
        Material.background: Material.theme === Material.Dark ? "#2b2930" : "white"
        Material.foreground: Material.theme === Material.Dark ? "white" : "#212121"
        RowLayout {
            anchors.fill: parent
            anchors.rightMargin: 8
            spacing: 8
            ToolButton {
                objectName: "menuButton"
                contentItem: MaterialIcon { name: "menu"; size: 24; color: Material.foreground }
                onClicked: screen.openDrawer()
            }
            Label {
                text: LocalizedText.pick(screen.l10n, "Quorvia", "Quorvia")
                textFormat: Text.PlainText
                font.pixelSize: 20
                font.bold: true
                Layout.fillWidth: true
            }
            Badge { icon: controller.fullVpnIcon; text: controller.fullVpnText; tint: screen.badgeTint(controller.fullVpnColor, Theme.dark) }
            Badge { icon: controller.routingIcon; text: controller.routingText; tint: screen.badgeTint(controller.routingColor, Theme.dark) }
            ToolButton {
                contentItem: MaterialIcon { name: "headset_mic"; size: 22; color: Material.foreground }
                ToolTip.visible: hovered
                ToolTip.text: LocalizedText.pick(screen.l10n, "Customer Service", "客服支持")
                onClicked: controller.openCustomerService()
            }
            Badge {
                objectName: "planBadge"
                icon: controller.planBadgeIcon
                text: controller.planLabel
                tint: screen.badgeTint(controller.planBadgeColor, Theme.dark)
            }
        }
    }

    Loader {
        id: body
        objectName: "body"
        anchors.fill: parent
        source: "../" + controller.currentFragmentView
    }

    Drawer {
        id: drawer
        objectName: "drawer"
        T.Overlay.modal: Rectangle { color: Theme.scrimColor }
        width: 300
        height: ApplicationWindow.window ? ApplicationWindow.window.height : screen.height

        ColumnLayout {
            anchors.fill: parent
            spacing: 0

            // Header: logo, the signed-in address and the plan chip.
            Pane {
                Layout.fillWidth: true
                padding: 16
                RowLayout {
                    anchors.fill: parent
                    spacing: 12
                    AppLogo {
                        objectName: "drawerLogo"
                        Layout.preferredWidth: 40
                        Layout.preferredHeight: 40
                        Rectangle {
                            anchors.fill: parent
                            radius: 8
                            color: Qt.rgba(0.898, 0.224, 0.208, 0.1)
                            MaterialIcon { anchors.centerIn: parent; name: "vpn_lock"; size: 24; color: screen.primary }
                        }
                    }
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 4
                        Label {
                            objectName: "drawerEmail"
                            Layout.fillWidth: true
                            text: controller.userEmail
                            textFormat: Text.PlainText
                            elide: Text.ElideRight
                            maximumLineCount: 1
                        }
                        Rectangle {
                            radius: 8
                            color: Theme.pillBackground(controller.planChipColor)
                            implicitWidth: chipText.implicitWidth + 12
                            implicitHeight: chipText.implicitHeight + 4
                            Text {
                                id: chipText
                                anchors.centerIn: parent
                                text: controller.planLabel
                                textFormat: Text.PlainText
                                color: Theme.pillText(controller.planChipColor)
                                font.pixelSize: 11
                                font.bold: true
                            }
                        }
                    }
                }
            }

            ListView {
                id: entries
                objectName: "drawerEntries"
                Layout.fillWidth: true
                Layout.fillHeight: true
                clip: true
                model: controller.drawerItems.filter(item => !item.isSettingsGroup)
                footer: ColumnLayout {
                    width: entries.width
                    spacing: 0
                    MenuSeparator { Layout.fillWidth: true }
                    Label {
                        leftPadding: 16
                        text: LocalizedText.pick(screen.l10n, "Settings Group", "设置组")
                        textFormat: Text.PlainText
                        color: Material.hintTextColor
                        font.pixelSize: 12
                    }
                    Repeater {
                        model: controller.drawerItems.filter(item => item.isSettingsGroup)
                        delegate: drawerEntry
                    }
                }
                delegate: drawerEntry
            }

            MenuSeparator { Layout.fillWidth: true }
            TapDelegate {
                objectName: "languageRow"
                Layout.fillWidth: true
                Accessible.name: LocalizedText.pick(screen.l10n, "Select Language", "选择语言")
                onClicked: { drawer.close(); languageDialog.open() }
                // The entries' spacing, so that icons and labels line up with them.
                contentItem: RowLayout {
                    spacing: 16
                    MaterialIcon { name: "language"; color: Material.foreground }
                    Label { text: LocalizedText.pick(screen.l10n, "Select Language", "选择语言"); textFormat: Text.PlainText; Layout.fillWidth: true }
                    Label { text: controller.languageName; textFormat: Text.PlainText; color: Material.hintTextColor }
                    MaterialIcon { name: "arrow_drop_down"; color: Material.hintTextColor }
                }
            }
            TapDelegate {
                objectName: "logoutRow"
                Layout.fillWidth: true
                Accessible.name: LocalizedText.pick(screen.l10n, "Logout", "登出")
                onClicked: controller.requestLogout()
                contentItem: RowLayout {
                    spacing: 16
                    MaterialIcon { name: "logout"; color: "#E53935" }
                    Label { text: LocalizedText.pick(screen.l10n, "Logout", "登出"); textFormat: Text.PlainText; color: "#E53935"; Layout.fillWidth: true }
                }
            }
            Label {
                objectName: "versionLine"
                Layout.alignment: Qt.AlignHCenter
                Layout.bottomMargin: 12
                text: controller.versionText
                textFormat: Text.PlainText
                color: Material.hintTextColor
                font.pixelSize: 12
            }
        }
    }

    Component {
        id: drawerEntry
        // A row of the list or of its footer's settings group: the whole row either way, its
        // highlight included (in the footer's layout the row's width is the layout's to give).
        TapDelegate {
            objectName: "drawerEntry"
            Accessible.name: modelData.title
            width: ListView.view ? ListView.view.width : 300
            Layout.fillWidth: true
            highlighted: modelData.selected
            opacity: controller.drawerAnimation
            transform: Translate { x: -(1 - controller.drawerAnimation) * 100 }
            background: Rectangle { color: modelData.selected ? Qt.rgba(0.898, 0.224, 0.208, 0.1) : "transparent" }
            onClicked: { drawer.close(); controller.tapDrawerItem(modelData.index) }
            contentItem: RowLayout {
                spacing: 16
                MaterialIcon {
                    objectName: "drawerEntryIcon"
                    name: modelData.shownIcon
                    color: modelData.selected ? screen.primary : Material.foreground
                    opacity: modelData.selected ? 1.0 : 0.7
                }
                Label {
                    Layout.fillWidth: true
                    text: modelData.title
                    textFormat: Text.PlainText
                    font.bold: modelData.selected
                    color: modelData.selected ? screen.primary : Material.foreground
                }
            }
        }
    }

    NumberAnimation {
        id: entryAnimation
        target: controller
        property: "drawerAnimation"
        to: 1
        duration: 300
        easing.type: Easing.InOutQuad
    }

    ServerSwitchingNotice {
        id: notice
        onAcknowledged: (store) => controller.acknowledgeNotice(store)
        onClosed: controller.noticeClosed()
    }
    LogoutDialog { id: logoutDialog; onAnswered: (confirmed) => controller.answerLogout(confirmed) }
    LanguageDialog { id: languageDialog; onChosen: (code) => controller.chooseLanguage(code) }
    CheckingUpdateDialog { id: checkingDialog }
    ShareDialog { id: shareDialog }

    Connections {
        target: Qt.application
        function onStateChanged() {
            if (Qt.application.state === Qt.ApplicationActive)
                controller.applicationResumed()
        }
    }

    Component.onCompleted: Qt.callLater(controller.firstFrameDrawn)
}
