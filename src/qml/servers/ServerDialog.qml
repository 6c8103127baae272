import QtQuick
import QtQuick.Layouts
import QtQuick.Controls.Material
import Quorvia.State 1.0
import "../widgets"

// The server list's dialogs (connect, switch, premium required): the server box, the text and
// two buttons. One that follows the tunnel keeps both buttons disabled while it is connecting
// or disconnecting, the confirm button showing a spinner then.
ScreenDialog {
    id: dialog
    objectName: "serverDialog"
    property string name: ""
    property string text: ""
    property string cancelText: ""
    property string confirmText: ""
    property string serverName: ""
    property string serverPlace: ""
    property string serverImage: ""
    property bool followsVpn: false
    readonly property bool busy: followsVpn && VpnControl.isBusy
    readonly property color primary: "#E53935"
    width: Math.min(460, parent ? parent.width - 48 : 460)
    defaultButton: confirmButton

    contentItem: ColumnLayout {
        spacing: 16
        Rectangle {
            Layout.fillWidth: true
            implicitHeight: box.implicitHeight + 32
            radius: 12
            color: Qt.rgba(0.898, 0.224, 0.208, 0.1)
            RowLayout {
                id: box
                anchors.fill: parent
                anchors.margins: 16
                spacing: 12
                Rectangle {
                    Layout.preferredWidth: 40
                    Layout.preferredHeight: 40
                    radius: 8
                    clip: true
                    color: "transparent"
                    Image {
                        id: boxImage
                        anchors.fill: parent
                        source: dialog.serverImage
                        fillMode: Image.PreserveAspectCrop
                        visible: status === Image.Ready
                    }
                    MaterialIcon {
                        anchors.centerIn: parent
                        visible: boxImage.status !== Image.Ready
                        name: "flag"
                        size: 28
                        color: dialog.primary
                    }
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 2
                    Label { Layout.fillWidth: true; text: dialog.serverName; textFormat: Text.PlainText; font.bold: true; elide: Text.ElideRight }
                    Label { Layout.fillWidth: true; text: dialog.serverPlace; textFormat: Text.PlainText; opacity: 0.7; elide: Text.ElideRight }
                }
            }
        }
        Label {
            Layout.fillWidth: true
            text: dialog.text
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
        }
    }
    footer: DialogButtonBox {
        Button {
            objectName: "serverDialogCancel"
            flat: true
            enabled: !dialog.busy
            text: dialog.cancelText
            onClicked: dialog.finish(false)
        }
        Button {
            id: confirmButton
            objectName: "serverDialogConfirm"
            enabled: !dialog.busy
            highlighted: true
            text: dialog.busy ? "" : dialog.confirmText
            onClicked: dialog.finish(true)
            BusyIndicator { anchors.centerIn: parent; visible: dialog.busy; running: visible; width: 20; height: 20 }
        }
    }
}
