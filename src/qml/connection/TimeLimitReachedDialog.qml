import QtQuick
import QtQuick.Layouts
import QtQuick.Controls.Material
import QtQuick.Templates as T
import "../widgets"

// Today's free time is used up (texts in Chinese only): check in (when possible), upgrade or
// come back tomorrow. An option closes the dialog with its choice; Tab moves between them,
// Enter presses the focused one, else the emphasised upgrade, and Esc comes back tomorrow.
ScreenDialog {
    id: dialog
    objectName: "TimeLimitReachedDialog"
    property bool canCheckIn: false
    readonly property bool dark: Material.theme === Material.Dark
    width: Math.min(460, parent ? parent.width - 48 : 460)
    // Closed without a choice, which the flow takes as "come back tomorrow".
    closesOnEscape: true

    background: Rectangle {
        radius: 16
        color: dialog.dark ? "#2b2930" : "white"
    }

    readonly property var options: [
        { choice: "checkin", shown: canCheckIn, colour: "#43A047", icon: "calendar_today",
          title: "今日签到", subtitle: "获得60分钟奖励时间", primary: false },
        { choice: "upgrade", shown: true, colour: "#1E88E5", icon: "upgrade",
          title: "升级您的计划", subtitle: "获得无限时间和高级功能", primary: true },
        { choice: "tomorrow", shown: true, colour: "#757575", icon: "schedule",
          title: "明天再来", subtitle: "您的时间限制将在午夜重置", primary: false }
    ]

    ColumnLayout {
        width: dialog.availableWidth
        spacing: 12
        Label {
            Layout.fillWidth: true
            text: "每日时间限制已达到"
            textFormat: Text.PlainText
            font.pixelSize: 22
            font.bold: true
            wrapMode: Text.Wrap
        }
        Label {
            Layout.fillWidth: true
            Layout.bottomMargin: 4
            text: "您已用完今天的免费VPN时间。要继续使用VPN服务，请："
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
        }
        Repeater {
            model: dialog.options.filter(option => option.shown)
            delegate: T.AbstractButton {
                id: option
                required property var modelData
                objectName: "timeLimitOption_" + modelData.choice
                Layout.fillWidth: true
                implicitHeight: optionRow.implicitHeight + 24
                focusPolicy: Qt.StrongFocus
                Component.onCompleted: if (modelData.primary) dialog.defaultButton = option
                onClicked: dialog.finish(modelData.choice)
                HoverHandler { cursorShape: Qt.PointingHandCursor }
                background: Rectangle {
                    radius: 12
                    // The keyboard's focus shows as a thicker frame.
                    border.width: (option.modelData.primary ? 2 : 1) + (option.visualFocus ? 2 : 0)
                    border.color: option.modelData.colour
                    color: Qt.rgba(Qt.color(option.modelData.colour).r, Qt.color(option.modelData.colour).g,
                                   Qt.color(option.modelData.colour).b, option.modelData.primary ? 0.14 : 0.05)
                    // The emphasised option's soft shadow in its colour.
                    Rectangle {
                        visible: option.modelData.primary
                        z: -1
                        anchors.fill: parent
                        anchors.topMargin: 3
                        anchors.bottomMargin: -3
                        radius: parent.radius
                        color: Qt.rgba(Qt.color(option.modelData.colour).r, Qt.color(option.modelData.colour).g,
                                       Qt.color(option.modelData.colour).b, 0.18)
                    }
                }
                contentItem: Item {
                    RowLayout {
                        id: optionRow
                        anchors.fill: parent
                        anchors.margins: 12
                        spacing: 12
                        MaterialIcon { name: option.modelData.icon; size: 28; color: option.modelData.colour }
                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 2
                            Label {
                                text: option.modelData.title
                                textFormat: Text.PlainText
                                font.bold: true
                                font.pixelSize: option.modelData.primary ? 17 : 15
                                color: option.modelData.colour
                            }
                            Label {
                                Layout.fillWidth: true
                                text: option.modelData.subtitle
                                textFormat: Text.PlainText
                                wrapMode: Text.Wrap
                                font.pixelSize: 12
                                color: Material.hintTextColor
                            }
                        }
                    }
                }
                Accessible.role: Accessible.Button
                Accessible.name: modelData.title
            }
        }
    }
}
