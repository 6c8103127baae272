import QtQuick
import QtQuick.Layouts
import QtQuick.Controls.Material
import Quorvia.State 1.0
import Quorvia.Shell 1.0
import "../widgets"

// The account at a glance under "/user_dashboard": greeting and group badge, the time,
// check-in, data and ZUNO cards and the features of the account's group.
Page {
    id: page
    objectName: "UserDashboardScreen"
    readonly property var l10n: AppState.appLocalizations
    function tr(en, zh) { return LocalizedText.pick(l10n, en, zh) }
    readonly property var user: dashboard.user
    readonly property bool signedIn: user.email !== undefined
    title: tr("User Dashboard", "用户仪表板")

    UserDashboardController {
        id: dashboard
        objectName: "dashboardController"
        appState: AppState
    }
    Component.onCompleted: dashboard.loadData()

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
            width: Math.min(implicitWidth, parent.width - 2 * 56)
            text: page.title
            textFormat: Text.PlainText
            font.pixelSize: 20
            font.bold: true
            elide: Text.ElideRight
            color: Material.foreground
        }
        RowLayout {
            anchors.fill: parent
            ToolButton {
                objectName: "dashboardBack"
                visible: page.StackView.view && page.StackView.view.depth > 1
                Accessible.name: page.tr("Back", "返回")
                contentItem: MaterialIcon { name: "arrow_back"; size: 24; color: Material.foreground }
                onClicked: page.StackView.view.pop()
            }
            Item { Layout.fillWidth: true }
            ToolButton {
                objectName: "dashboardRefresh"
                Accessible.name: "Refresh Data"
                ToolTip.visible: hovered
                ToolTip.text: "Refresh Data"
                contentItem: MaterialIcon { name: "refresh"; size: 24; color: Material.foreground }
                onClicked: dashboard.loadData()
            }
        }
    }

    BusyIndicator {
        objectName: "dashboardLoading"
        anchors.centerIn: parent
        visible: dashboard.isLoading
        running: visible
    }

    Label {
        objectName: "dashboardSignInHint"
        anchors.centerIn: parent
        visible: !dashboard.isLoading && !page.signedIn
        text: page.tr("Please log in to view your dashboard", "请登录以查看您的仪表板")
        textFormat: Text.PlainText
    }

    ScrollView {
        id: scroll
        anchors.fill: parent
        visible: !dashboard.isLoading && page.signedIn
        contentWidth: availableWidth

        ColumnLayout {
            x: 16
            width: scroll.availableWidth - 32
            spacing: 16

            Card {
                objectName: "greetingCard"
                Layout.fillWidth: true
                Layout.topMargin: 16
                RowLayout {
                    anchors.fill: parent
                    ColumnLayout {
                        Layout.fillWidth: true
                        Label {
                            objectName: "greeting"
                            Layout.fillWidth: true
                            text: "Welcome, " + (page.user.name || "")
                            textFormat: Text.PlainText
                            font.pixelSize: 24
                            elide: Text.ElideRight
                        }
                        Label { text: page.user.email || ""; textFormat: Text.PlainText; opacity: 0.7 }
                    }
                    UserGroupBadge { userGroup: page.user.userGroup || "" }
                }
            }

            RowLayout {
                Layout.fillWidth: true
                spacing: 16
                TimeDisplayWidget {
                    Layout.fillWidth: true
                    Layout.preferredWidth: 3
                    Layout.fillHeight: true
                    dailyTimeLimit: page.user.dailyTimeLimit || 0
                    dailyTimeUsed: page.user.dailyTimeUsed || 0
                    freeTimeRemaining: page.user.freeTimeRemaining || 0
                    isPremium: page.user.isPremium || false
                }
                CheckinWidget {
                    visible: page.user.showsCheckin || false
                    Layout.fillWidth: true
                    Layout.preferredWidth: 2
                    Layout.fillHeight: true
                    canCheckIn: page.user.canCheckIn || false
                    lastCheckinText: page.user.lastCheckinText || ""
                    checkinStreak: page.user.checkinStreak || 0
                    onCheckin: () => dashboard.checkin()
                }
            }

            RowLayout {
                Layout.fillWidth: true
                spacing: 16
                DataUsageWidget {
                    Layout.fillWidth: true
                    Layout.preferredWidth: 3
                    Layout.fillHeight: true
                    monthlyDataUsed: page.user.monthlyDataUsed || 0
                    monthlyDataLimit: page.user.monthlyDataLimit || 0
                    speedThrottled: page.user.speedThrottled || false
                    throttledSpeedKbps: page.user.throttledSpeedKbps || 0
                }
                ZunoWidget {
                    Layout.fillWidth: true
                    Layout.preferredWidth: 2
                    Layout.fillHeight: true
                    balance: page.user.zunoBalance || 0
                    earningRate: page.user.zunoRate || 0
                    showInfo: () => dashboard.showZunoInfo()
                }
            }

            Card {
                objectName: "featureCard"
                Layout.fillWidth: true
                Layout.bottomMargin: 16
                ColumnLayout {
                    anchors.fill: parent
                    spacing: 8
                    Label { objectName: "featureTitle"; text: page.user.featureTitle || ""; textFormat: Text.PlainText; font.pixelSize: 18; font.bold: true }
                    Repeater {
                        objectName: "featureList"
                        model: page.user.features || []
                        delegate: RowLayout {
                            required property var modelData
                            Layout.fillWidth: true
                            spacing: 12
                            MaterialIcon { name: modelData.icon || "error"; size: 24; color: Material.primary }
                            ColumnLayout {
                                Layout.fillWidth: true
                                spacing: 2
                                Label { text: modelData.title; textFormat: Text.PlainText; font.bold: true }
                                Label { text: modelData.description; textFormat: Text.PlainText; opacity: 0.7; wrapMode: Text.Wrap; Layout.fillWidth: true }
                            }
                        }
                    }
                }
            }
        }
    }
}
