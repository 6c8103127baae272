import QtQuick
import QtQuick.Layouts
import QtQuick.Controls.Material
import Quorvia.State 1.0
import Quorvia.Shell 1.0
import "../widgets"

// The account's devices with the removal of any but this one; a tap outside closes it.
ScreenDialog {
    id: dialog
    objectName: "DeviceManagerDialog"
    readonly property bool chinese: LocalizedText.pick(AppState.appLocalizations, "en", "zh") === "zh"
    width: Math.min(420 + leftPadding + rightPadding, parent ? parent.width - 48 : 468)

    function t(english, chineseText) { return dialog.chinese ? chineseText : english }

    DeviceManagerController {
        id: devices
        objectName: "deviceManagerController"
        appState: AppState
    }
    Component.onCompleted: devices.load()

    header: RowLayout {
        spacing: 8
        Item { Layout.preferredWidth: 16 }
        MaterialIcon { name: "devices"; size: 24; color: Material.primary }
        Label {
            Layout.fillWidth: true
            Layout.topMargin: 16
            Layout.bottomMargin: 8
            text: dialog.t("My Devices", "我的设备")
            textFormat: Text.PlainText
            font.pixelSize: 20
            font.bold: true
        }
        ToolButton {
            objectName: "deviceManagerRefresh"
            enabled: !devices.isLoading
            Accessible.name: dialog.t("Refresh", "刷新")
            ToolTip.visible: hovered
            ToolTip.text: Accessible.name
            contentItem: MaterialIcon { name: "refresh"; size: 22; color: Material.foreground; opacity: parent.enabled ? 1 : 0.4 }
            onClicked: devices.load()
        }
        Item { Layout.preferredWidth: 8 }
    }

    contentItem: Item {
        implicitWidth: 420
        implicitHeight: devices.isLoading || devices.error !== "" || devices.rows.length === 0 ? 120 : Math.min(360, list.contentHeight)

        BusyIndicator { anchors.centerIn: parent; visible: devices.isLoading; running: visible }

        ColumnLayout {
            objectName: "deviceManagerError"
            anchors.centerIn: parent
            visible: !devices.isLoading && devices.error !== ""
            spacing: 8
            MaterialIcon { Layout.alignment: Qt.AlignHCenter; name: "error_outline"; size: 36; color: "#E53935" }
            Label { Layout.alignment: Qt.AlignHCenter; text: devices.error; textFormat: Text.PlainText }
            Button {
                objectName: "deviceManagerRetry"
                Layout.alignment: Qt.AlignHCenter
                flat: true
                Material.foreground: Material.primary
                text: dialog.t("Retry", "重试")
                onClicked: devices.load()
            }
        }

        Label {
            objectName: "deviceManagerEmpty"
            anchors.centerIn: parent
            visible: !devices.isLoading && devices.error === "" && devices.rows.length === 0
            text: dialog.t("No registered devices", "没有已注册的设备")
            textFormat: Text.PlainText
            color: Material.hintTextColor
        }

        ListView {
            id: list
            objectName: "deviceManagerList"
            anchors.fill: parent
            visible: !devices.isLoading && devices.error === "" && devices.rows.length > 0
            clip: true
            model: devices.rows
            ScrollBar.vertical: ScrollBar {}
            delegate: ItemDelegate {
                id: row
                required property var modelData
                required property int index
                width: ListView.view.width
                Accessible.name: modelData.name
                contentItem: RowLayout {
                    spacing: 12
                    MaterialIcon { name: row.modelData.icon; size: 24; color: Material.primary }
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 2
                        RowLayout {
                            Layout.fillWidth: true
                            spacing: 6
                            Label {
                                Layout.fillWidth: true
                                Layout.maximumWidth: implicitWidth + 1
                                text: row.modelData.name
                                textFormat: Text.PlainText
                                elide: Text.ElideRight
                                maximumLineCount: 1
                            }
                            Rectangle {
                                visible: row.modelData.isCurrent
                                implicitWidth: chip.implicitWidth + 12
                                implicitHeight: chip.implicitHeight + 4
                                radius: height / 2
                                color: Theme.pillBackground("green")
                                Label {
                                    id: chip
                                    anchors.centerIn: parent
                                    text: dialog.t("This device", "本机")
                                    textFormat: Text.PlainText
                                    color: Theme.pillText("green")
                                    font.pixelSize: 11
                                }
                            }
                            Item { Layout.fillWidth: true }
                        }
                        Label {
                            Layout.fillWidth: true
                            text: row.modelData.subtitle
                            textFormat: Text.PlainText
                            elide: Text.ElideRight
                            color: Material.hintTextColor
                            font.pixelSize: 12
                        }
                    }
                    BusyIndicator {
                        visible: devices.removingId === row.modelData.id
                        running: visible
                        Layout.preferredWidth: 24
                        Layout.preferredHeight: 24
                    }
                    ToolButton {
                        objectName: "deviceRemove_" + row.modelData.id
                        visible: row.modelData.removable && devices.removingId !== row.modelData.id
                        enabled: devices.removingId === ""
                        Accessible.name: dialog.t("Remove", "移除")
                        ToolTip.visible: hovered
                        ToolTip.text: Accessible.name
                        contentItem: MaterialIcon { name: "delete"; size: 22; color: "#E53935"; opacity: parent.enabled ? 1 : 0.4 }
                        onClicked: devices.remove(row.modelData.id)
                    }
                }
                Rectangle {
                    visible: row.index > 0
                    anchors.top: parent.top
                    width: parent.width
                    height: 1
                    color: Material.dividerColor
                }
            }
        }
    }

    footer: DialogButtonBox {
        Button {
            objectName: "deviceManagerClose"
            flat: true
            text: dialog.t("Close", "关闭")
            onClicked: dialog.close()
        }
    }
}
