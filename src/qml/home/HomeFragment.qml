import QtQuick
import QtQuick.Layouts
import QtQuick.Controls.Material
import Quorvia.State 1.0
import Quorvia.Shell 1.0
import "../widgets"

// The home tab: the adapter banner, the status card, the selected server, the connection
// button and the clean-cache button, beside (or above) the account column. Pulling the page
// down refreshes the servers, the public address and the user group.
Item {
    id: home
    objectName: "HomeFragment"
    readonly property var l10n: AppState.appLocalizations
    readonly property bool chinese: LocalizedText.pick(l10n, "en", "zh") === "zh"
    readonly property bool dark: Material.theme === Material.Dark
    readonly property bool twoColumns: controller.twoColumns(width, height)
    readonly property color amber: "#FFA000"
    readonly property color green: "#43A047"
    readonly property color primary: "#E53935"
    function tr(en, zh) { return chinese ? zh : en }

    HomeController { id: controller; objectName: "homeController"; appState: AppState }

    opacity: 0
    NumberAnimation on opacity { to: 1; duration: 800; easing.type: Easing.OutQuad }
    Component.onCompleted: Qt.callLater(controller.start)

    // Pull-to-refresh: Qt Quick has none, so the page's own overscroll is the gesture.
    readonly property real pullThreshold: 70
    property bool pullArmed: false

    BusyIndicator {
        objectName: "pullIndicator"
        anchors.horizontalCenter: parent.horizontalCenter
        y: 8
        z: 2
        width: 36
        height: 36
        visible: controller.refreshing || page.contentY < -20
        running: visible
        opacity: controller.refreshing ? 1 : Math.min(1, -page.contentY / home.pullThreshold)
    }

    Flickable {
        id: page
        objectName: "homePage"
        anchors.fill: parent
        contentWidth: width
        contentHeight: Math.max(body.implicitHeight + 32, height)
        clip: true
        boundsBehavior: Flickable.DragOverBounds
        ScrollBar.vertical: ScrollBar {}
        onContentYChanged: if (dragging && contentY < -home.pullThreshold) home.pullArmed = true
        onDraggingChanged: if (!dragging && home.pullArmed) { home.pullArmed = false; controller.refresh() }

        ColumnLayout {
            id: body
            x: 16
            y: 16
            width: page.width - 32
            spacing: 12

            // Adapter-conflict banner.
            Rectangle {
                objectName: "adapterBanner"
                visible: controller.banner.visible === true
                Layout.fillWidth: true
                implicitHeight: bannerRow.implicitHeight + 24
                radius: 12
                color: home.dark ? "#3E2723" : "#FFF3E0"
                border.color: "#FB8C00"
                RowLayout {
                    id: bannerRow
                    anchors.fill: parent
                    anchors.margins: 12
                    spacing: 12
                    MaterialIcon { Layout.alignment: Qt.AlignTop; name: "warning"; color: "#FB8C00"; size: 24 }
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 4
                        Label { Layout.fillWidth: true; text: controller.banner.title || ""; textFormat: Text.PlainText; font.bold: true; wrapMode: Text.Wrap }
                        Label { Layout.fillWidth: true; text: controller.banner.body || ""; textFormat: Text.PlainText; font.pixelSize: 12; wrapMode: Text.Wrap }
                    }
                }
            }

            GridLayout {
                Layout.fillWidth: true
                columns: home.twoColumns ? 2 : 1
                columnSpacing: 16
                rowSpacing: 12

                ColumnLayout {
                    objectName: "homeLeftColumn"
                    Layout.fillWidth: true
                    Layout.preferredWidth: 5
                    Layout.alignment: Qt.AlignTop
                    spacing: 12
                    StatusCard {}
                    ShortListWarning {}
                    SelectedServerCard {}
                    ConnectionButton { Layout.alignment: Qt.AlignHCenter; Layout.topMargin: 8; Layout.bottomMargin: 8 }
                    Button {
                        id: cleanCache
                        objectName: "cleanCacheButton"
                        Layout.alignment: Qt.AlignHCenter
                        flat: true
                        Material.foreground: "#FB8C00"
                        font.pixelSize: 13
                        text: home.tr("Clean Server Cache", "清理服务器缓存")
                        contentItem: ButtonLabel {
                            text: cleanCache.text
                            font: cleanCache.font
                            iconName: "cleaning_services"
                            color: "#FB8C00"
                        }
                        onClicked: controller.cleanCache(home)
                    }
                }

                ColumnLayout {
                    objectName: "homeRightColumn"
                    Layout.fillWidth: true
                    Layout.preferredWidth: 4
                    Layout.alignment: Qt.AlignTop
                    spacing: 12
                    WelcomeCard {}
                    MembershipSection {}
                }
            }
        }
    }

    component StatusCard: Card {
        id: statusCard
        objectName: "statusCard"
        readonly property var values: controller.statusCard
        readonly property color accent: values.accent === "amber" ? home.amber : values.accent === "green" ? home.green
                                                                       : Qt.rgba(0.5, 0.5, 0.5, 0.2)
        Layout.fillWidth: true
        tint: values.accent === "neutral" ? Theme.cardColor
                                          : Qt.tint(Theme.cardColor, Qt.rgba(accent.r, accent.g, accent.b, 0.08))
        property real pulse: 1.0
        SequentialAnimation on pulse {
            running: statusCard.values.connected === true
            loops: Animation.Infinite
            NumberAnimation { from: 1.0; to: 1.1; duration: 2000; easing.type: Easing.InOutQuad }
            NumberAnimation { from: 1.1; to: 1.0; duration: 2000; easing.type: Easing.InOutQuad }
        }
        ColumnLayout {
            anchors.fill: parent
            spacing: 10
            Rectangle {
                Layout.alignment: Qt.AlignHCenter
                Layout.preferredWidth: 56
                Layout.preferredHeight: 56
                radius: 28
                color: statusCard.accent
                scale: statusCard.values.connected ? statusCard.pulse : 1.0
                MaterialIcon {
                    anchors.centerIn: parent
                    name: statusCard.values.filledShield ? "verified_user" : "shield"
                    size: 28
                    color: statusCard.values.connected ? "white" : Material.hintTextColor
                }
            }
            Label {
                objectName: "statusTitle"
                Layout.alignment: Qt.AlignHCenter
                text: statusCard.values.title || ""
                textFormat: Text.PlainText
                font.pixelSize: 20
                font.bold: true
                color: statusCard.values.accent === "neutral" ? Material.foreground : statusCard.accent
            }
            Label {
                visible: (statusCard.values.note || "") !== ""
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                text: statusCard.values.note || ""
                textFormat: Text.PlainText
                font.pixelSize: 12
                color: home.amber
                wrapMode: Text.Wrap
            }
            Rectangle {
                visible: statusCard.values.showsSpeeds === true
                Layout.fillWidth: true
                implicitHeight: speeds.implicitHeight + 20
                radius: 10
                color: Qt.rgba(statusCard.accent.r, statusCard.accent.g, statusCard.accent.b, 0.1)
                RowLayout {
                    id: speeds
                    anchors.fill: parent
                    anchors.margins: 10
                    SpeedColumn { icon: "download"; value: statusCard.values.download || ""; label: "Download" }
                    Rectangle { Layout.preferredWidth: 1; Layout.fillHeight: true; color: Qt.rgba(0.5, 0.5, 0.5, 0.3) }
                    SpeedColumn { icon: "upload"; value: statusCard.values.upload || ""; label: "Upload" }
                }
            }
            RowLayout {
                visible: statusCard.values.showsSpeeds === true
                Layout.alignment: Qt.AlignHCenter
                spacing: 4
                MaterialIcon { name: "timer"; size: 14; color: statusCard.accent }
                Label { text: statusCard.values.time || ""; textFormat: Text.PlainText; font.bold: true; color: statusCard.accent }
            }
        }
    }

    component SpeedColumn: ColumnLayout {
        property string icon: ""
        property string value: ""
        property string label: ""
        Layout.fillWidth: true
        spacing: 2
        MaterialIcon { Layout.alignment: Qt.AlignHCenter; name: parent.icon; size: 18 }
        Label { Layout.alignment: Qt.AlignHCenter; text: parent.value; textFormat: Text.PlainText; font.bold: true }
        Label { Layout.alignment: Qt.AlignHCenter; text: parent.label; textFormat: Text.PlainText; font.pixelSize: 11; opacity: 0.7 }
    }

    component ShortListWarning: Rectangle {
        objectName: "homeShortListWarning"
        visible: controller.shortListWarning.visible === true
        Layout.fillWidth: true
        implicitHeight: warningRow.implicitHeight + 16
        radius: 10
        color: home.dark ? "#3E2723" : "#FFF3E0"
        border.color: "#FB8C00"
        RowLayout {
            id: warningRow
            anchors.fill: parent
            anchors.margins: 8
            spacing: 8
            MaterialIcon { name: "warning"; color: "#FB8C00" }
            Label { Layout.fillWidth: true; text: controller.shortListWarning.title || ""; textFormat: Text.PlainText; font.bold: true; wrapMode: Text.Wrap }
            Button {
                flat: true
                Material.foreground: "#FB8C00"
                text: "刷新"
                onClicked: controller.forceRefresh(home)
            }
        }
    }

    // It leads to the server list: by a click, and by Space or Enter once Tab reached it.
    component SelectedServerCard: Card {
        objectName: "selectedServerCard"
        readonly property var values: controller.serverCard
        Layout.fillWidth: true
        padding: 12
        focusPolicy: Qt.TabFocus
        Accessible.role: Accessible.Button
        Accessible.name: (values.label || "") + " " + (values.name || "")
        Accessible.onPressAction: controller.openServers()
        Keys.onPressed: (event) => {
            if (event.key !== Qt.Key_Space && event.key !== Qt.Key_Return && event.key !== Qt.Key_Enter)
                return
            event.accepted = true
            if (!event.isAutoRepeat)
                controller.openServers()
        }
        RowLayout {
            anchors.fill: parent
            spacing: 12
            Item {
                Layout.preferredWidth: 32
                Layout.preferredHeight: 24
                Rectangle {
                    anchors.fill: parent
                    visible: controller.serverCard.hasCountry === true
                    radius: 4
                    clip: true
                    color: "transparent"
                    border.width: 1
                    border.color: Qt.rgba(0.5, 0.5, 0.5, 0.3)
                    Image {
                        id: selectedFlag
                        objectName: "selectedServerFlag"
                        anchors.fill: parent
                        anchors.margins: 1
                        source: controller.serverCard.flagSource || ""
                        sourceSize.height: 48
                        fillMode: Image.PreserveAspectCrop
                        visible: status === Image.Ready
                    }
                    MaterialIcon { anchors.centerIn: parent; visible: selectedFlag.status !== Image.Ready; name: "flag"; size: 16; color: home.primary }
                }
                MaterialIcon {
                    anchors.centerIn: parent
                    visible: controller.serverCard.hasCountry !== true
                    name: "dns"
                    size: 20
                    color: home.primary
                }
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 2
                Label { text: controller.serverCard.label || ""; textFormat: Text.PlainText; font.pixelSize: 12; opacity: 0.7 }
                Label { objectName: "selectedServerName"; Layout.fillWidth: true; text: controller.serverCard.name || ""; textFormat: Text.PlainText; font.bold: true; elide: Text.ElideRight }
                Label {
                    objectName: "selectedServerNote"
                    Layout.fillWidth: true
                    visible: text.length > 0
                    text: controller.serverCard.note || ""
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font.pixelSize: 12
                    color: home.dark ? "#FFB74D" : "#E65100"
                    Accessible.name: text
                }
            }
            MaterialIcon { name: "arrow_forward_ios"; size: 16; opacity: 0.6 }
        }
        // A handler, not an item: the card keeps one content item to size itself by.
        TapHandler { onTapped: controller.openServers() }
        HoverHandler { cursorShape: Qt.PointingHandCursor }
    }

    component WelcomeCard: Card {
        objectName: "welcomeCard"
        Layout.fillWidth: true
        background: Rectangle {
            radius: Theme.cardRadius
            gradient: Gradient {
                orientation: Gradient.Horizontal
                GradientStop { position: 0.0; color: Qt.rgba(0.898, 0.224, 0.208, home.dark ? 0.25 : 0.12) }
                GradientStop { position: 1.0; color: Qt.rgba(0.118, 0.533, 0.898, home.dark ? 0.25 : 0.12) }
            }
        }
        RowLayout {
            anchors.fill: parent
            spacing: 12
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 4
                RowLayout {
                    spacing: 6
                    MaterialIcon { name: "waving_hand"; color: "#FFA000" }
                    Label { text: home.tr("Welcome back", "欢迎回来"); textFormat: Text.PlainText; font.bold: true; font.pixelSize: 16 }
                }
                Label { objectName: "welcomeGreeting"; Layout.fillWidth: true; text: controller.welcome.greeting || ""; textFormat: Text.PlainText; elide: Text.ElideRight }
            }
            Rectangle {
                radius: 12
                color: controller.welcome.star ? "#FFF8E1" : Qt.rgba(0.5, 0.5, 0.5, 0.15)
                border.color: controller.welcome.star ? "#FFA000" : "transparent"
                implicitWidth: badgeRow.implicitWidth + 16
                implicitHeight: badgeRow.implicitHeight + 8
                RowLayout {
                    id: badgeRow
                    anchors.centerIn: parent
                    spacing: 4
                    // A dark amber on the pale amber fill: the amber itself reads at about 2:1 there.
                    MaterialIcon { name: controller.welcome.star ? "star" : "person"; size: 16; color: controller.welcome.star ? "#A84300" : Material.foreground }
                    Label { objectName: "planBadgeText"; text: controller.welcome.badge || ""; textFormat: Text.PlainText; font.bold: true; font.pixelSize: 12; color: controller.welcome.star ? "#A84300" : Material.foreground }
                }
            }
        }
    }

    component MembershipSection: ColumnLayout {
        objectName: "membershipSection"
        readonly property var values: controller.membership
        Layout.fillWidth: true
        spacing: 8
        visible: values.variant !== "none"
        MembershipCard {
            visible: parent.values.variant === "premium" || parent.values.variant === "other"
            Layout.fillWidth: true
            values: parent.values.card || ({})
            chinese: home.chinese
            onRenew: controller.openPlans()
        }
        TimeRemainingWidget {
            visible: parent.values.variant === "freeOrBasic"
            Layout.fillWidth: true
            values: controller.timeCard
            chinese: home.chinese
        }
        Rectangle {
            objectName: "speedLine"
            readonly property color lineColor: parent.values.speedColor === "red" ? "#E53935"
                                             : parent.values.speedColor === "green" ? home.green : Material.hintTextColor
            visible: parent.values.variant === "premium" || parent.values.variant === "freeOrBasic"
            Layout.fillWidth: true
            implicitHeight: speedRow.implicitHeight + 16
            radius: 10
            color: Qt.rgba(lineColor.r, lineColor.g, lineColor.b, 0.1)
            RowLayout {
                id: speedRow
                anchors.centerIn: parent
                spacing: 6
                MaterialIcon {
                    objectName: "speedLineIcon"
                    visible: name !== ""
                    name: parent.parent.parent.values.speedIcon || ""
                    size: 18
                    color: parent.parent.lineColor
                }
                Label { objectName: "speedLineText"; text: parent.parent.parent.values.speedText || ""; textFormat: Text.PlainText; font.bold: true; color: parent.parent.lineColor }
            }
        }
        Card {
            objectName: "checkinRequiredCard"
            visible: parent.values.variant === "freeOrBasic" && parent.values.needsCheckin === true
            Layout.fillWidth: true
            ColumnLayout {
                anchors.fill: parent
                spacing: 8
                MaterialIcon { Layout.alignment: Qt.AlignHCenter; name: "event_available"; size: 40; color: "#1E88E5" }
                Label { Layout.alignment: Qt.AlignHCenter; text: home.tr("Daily Check-in Required", "需要每日签到"); textFormat: Text.PlainText; font.pixelSize: 18; font.bold: true }
                Label {
                    Layout.fillWidth: true
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                    text: home.tr("Check in daily to get 60 minutes of free VPN time", "请每天签到以获取60分钟免费使用时间")
                    textFormat: Text.PlainText
                }
                RaisedButton { Layout.alignment: Qt.AlignHCenter; text: home.tr("Upgrade Plan", "升级套餐"); onClicked: controller.openPlans() }
            }
        }
        CheckinWidget {
            visible: parent.values.variant === "freeOrBasic" && parent.values.needsCheckin === false
            Layout.fillWidth: true
            canCheckIn: false
            checkinStreak: parent.values.checkinStreak || 0
            lastCheckinText: parent.values.lastCheckinText || ""
        }
    }
}
