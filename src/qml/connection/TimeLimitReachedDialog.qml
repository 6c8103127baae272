import QtQuick
import QtQuick.Layouts
import QtQuick.Controls.Material
import "../widgets"

// Today's free time is used up (texts in Chinese only): check in (when possible), upgrade or
// come back tomorrow. Only an option leads out; it closes the dialog with its choice.
ScreenDialog {
    id: dialog
    objectName: "TimeLimitReachedDialog"
    property bool canCheckIn: false
    readonly property bool dark: Material.theme === Material.Dark
    width: Math.min(460, parent ? parent.width - 48 : 460)

    background: Rectangle {
        radius: 16
        color: dialog.dark ? "#2b2930" : "white"
    }

    readonly property var options: [
        { choice: "checkin", shown: canCheckIn, colour: "#43A047", icon: "calendar_today",
          title: "今日签到", subtitle: "获得10分钟奖励时间", primary: false },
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
            delegate: Rectangle {
                id: option
                required property var modelData
                objectName: "timeLimitOption_" + modelData.choice
                Layout.fillWidth: true
                implicitHeight: optionRow.implicitHeight + 24
                radius: 12
                border.width: modelData.primary ? 2 : 1
                border.color: modelData.colour
                color: Qt.rgba(Qt.color(modelData.colour).r, Qt.color(modelData.colour).g, Qt.color(modelData.colour).b,
                               modelData.primary ? 0.14 : 0.05)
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
                MouseArea {
                    anchors.fill: parent
                    cursorShape: Qt.PointingHandCursor
                    onClicked: dialog.finish(option.modelData.choice)
                }
                Accessible.role: Accessible.Button
                Accessible.name: modelData.title
            }
        }
    }
}
