import QtQuick
import QtQuick.Layouts
import QtQuick.Controls.Material
import Quorvia.State 1.0
import Quorvia.Shell 1.0
import "../widgets"

// The account has reached its device limit: the counts, the devices tied to this one and the
// ways out; "Purchase Plan" shows the plans tab. A click outside closes it.
ScreenDialog {
    id: dialog
    objectName: "DeviceLimitDialog"
    property var response: ({})
    readonly property var l10n: AppState.appLocalizations
    readonly property bool dark: Material.theme === Material.Dark
    readonly property var view: model.view
    width: Math.min(480, parent ? parent.width - 48 : 480)
    height: Math.min(implicitHeight, parent ? parent.height - 48 : implicitHeight)
    defaultButton: purchase
    padding: 0
    topPadding: 0

    DeviceLimitDialogModel {
        id: model
        response: dialog.response
        chinese: LocalizedText.pick(dialog.l10n, "en", "zh") === "zh"
    }

    contentItem: Flickable {
        id: deviceScroll
        objectName: "deviceLimitContent"
        clip: true
        contentHeight: content.implicitHeight
        implicitHeight: content.implicitHeight
        boundsBehavior: Flickable.StopAtBounds
        // Shown whenever the content is taller, so the parts below the fold are not missed, and
        // gone at once when it fits again (as needed, it would linger through its fade-out).
        ScrollBar.vertical: ScrollBar {
            policy: ScrollBar.AlwaysOn
            visible: deviceScroll.contentHeight > deviceScroll.height
        }

        ColumnLayout {
            id: content
            width: parent.width
            spacing: 12

            Rectangle {
                Layout.fillWidth: true
                implicitHeight: 56
                color: dialog.dark ? "#3E3420" : "#FFF8E1"
                radius: 4
                RowLayout {
                    anchors.fill: parent
                    anchors.leftMargin: 20
                    spacing: 10
                    MaterialIcon { name: "warning"; size: 24; color: "#FFA000" }
                    Label {
                        objectName: "deviceLimitTitle"
                        Layout.fillWidth: true
                        text: dialog.view.title
                        textFormat: Text.PlainText
                        font.pixelSize: 18
                        font.bold: true
                    }
                }
            }

            Rectangle {
                Layout.fillWidth: true
                Layout.leftMargin: 20
                Layout.rightMargin: 20
                implicitHeight: counts.implicitHeight + 24
                radius: 8
                color: dialog.dark ? "#3E3420" : "#FFF8E1"
                ColumnLayout {
                    id: counts
                    anchors.fill: parent
                    anchors.margins: 12
                    spacing: 4
                    RowLayout {
                        Label { text: dialog.view.currentLabel; textFormat: Text.PlainText; Layout.fillWidth: true }
                        Label {
                            objectName: "deviceLimitCounts"
                            text: dialog.view.counts
                            textFormat: Text.PlainText
                            font.bold: true
                        }
                    }
                    Label {
                        objectName: "deviceLimitSlots"
                        text: dialog.view.slots
                        textFormat: Text.PlainText
                        font.pixelSize: 12
                        color: dialog.dark ? "#81C784" : "#2E7D32"
                    }
                }
            }

            Label {
                visible: devices.count > 0
                Layout.leftMargin: 20
                text: dialog.view.devicesHeading
                textFormat: Text.PlainText
                font.bold: true
            }
            Rectangle {
                visible: devices.count > 0
                Layout.fillWidth: true
                Layout.leftMargin: 20
                Layout.rightMargin: 20
                implicitHeight: Math.min(180, devices.contentHeight + 2)
                radius: 8
                color: dialog.dark ? "#2b2930" : "#F5F5F5"
                ListView {
                    id: devices
                    objectName: "deviceLimitDevices"
                    anchors.fill: parent
                    anchors.margins: 1
                    clip: true
                    model: dialog.view.devices
                    boundsBehavior: Flickable.StopAtBounds
                    delegate: ColumnLayout {
                        required property var modelData
                        required property int index
                        width: ListView.view.width
                        spacing: 0
                        Rectangle {
                            visible: index > 0
                            Layout.fillWidth: true
                            implicitHeight: 1
                            color: dialog.dark ? "#3a3a3a" : "#E0E0E0"
                        }
                        RowLayout {
                            Layout.fillWidth: true
                            Layout.margins: 10
                            spacing: 10
                            MaterialIcon { name: "laptop"; size: 22; color: "#9E9E9E" }
                            ColumnLayout {
                                Layout.fillWidth: true
                                spacing: 2
                                Label { text: modelData.name; textFormat: Text.PlainText; font.bold: true; elide: Text.ElideRight; Layout.fillWidth: true }
                                Label { text: modelData.email; textFormat: Text.PlainText; color: "#9E9E9E"; elide: Text.ElideRight; Layout.fillWidth: true }
                                Label {
                                    visible: modelData.lastUsed !== ""
                                    text: modelData.lastUsed
                                    textFormat: Text.PlainText
                                    font.pixelSize: 11
                                    color: "#BDBDBD"
                                }
                            }
                        }
                    }
                }
            }

            Label {
                Layout.leftMargin: 20
                text: dialog.view.waysHeading
                textFormat: Text.PlainText
                font.bold: true
            }
            Repeater {
                model: dialog.view.ways
                delegate: Label {
                    required property string modelData
                    Layout.leftMargin: 28
                    Layout.rightMargin: 20
                    Layout.fillWidth: true
                    text: modelData
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                }
            }
            Item { implicitHeight: 4 }
        }
    }

    footer: RowLayout {
        spacing: 8
        Item { Layout.fillWidth: true; Layout.bottomMargin: 12 }
        Button {
            objectName: "deviceLimitClose"
            Layout.bottomMargin: 12
            flat: true
            text: dialog.view.close
            onClicked: dialog.finish(undefined)
        }
        CustomButton {
            id: purchase
            objectName: "deviceLimitPurchase"
            Layout.rightMargin: 16
            Layout.bottomMargin: 12
            text: dialog.view.purchase
            Material.primary: "#1E88E5"
            action: () => {
                dialog.finish(undefined)
                NavigationProvider.setIndex(2)
            }
        }
    }
}
