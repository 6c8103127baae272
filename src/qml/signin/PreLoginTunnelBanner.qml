import QtQuick
import QtQuick.Layouts
import QtQuick.Controls.Material
import "../widgets"

// The pre-login tunnel banner of the sign-in and registration screens (its texts are Chinese
// only): connecting, connected with "断开", or off with "连接".
Rectangle {
    id: banner
    objectName: "preLoginTunnelBanner"
    // A PreLoginTunnelController.
    property var tunnel: null
    property string offText: "点击连接VPN进行登录"
    readonly property string state: tunnel ? tunnel.bannerState : "off"
    readonly property color frame: state === "connected" ? "#43A047" : "#FB8C00"

    // As tall in every state: the card below does not jump when the button goes while connecting.
    implicitHeight: Math.max(row.implicitHeight, connectButton.implicitHeight) + 20
    radius: 8
    border.width: 1.5
    border.color: frame
    color: Qt.rgba(frame.r, frame.g, frame.b, 0.1)

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.leftMargin: 12
        anchors.rightMargin: 8
        spacing: 8

        BusyIndicator {
            visible: banner.state === "connecting"
            running: visible
            padding: 0
            Layout.preferredWidth: 20
            Layout.preferredHeight: 20
            Material.accent: "#FB8C00"
        }
        MaterialIcon {
            visible: banner.state !== "connecting"
            name: banner.state === "connected" ? "shield" : "security"
            size: 20
            color: banner.frame
        }
        Label {
            objectName: "preLoginTunnelText"
            Layout.fillWidth: true
            text: banner.state === "connecting" ? "VPN连接中..." : (banner.state === "connected" ? "已连接" : banner.offText)
            textFormat: Text.PlainText
            elide: Text.ElideRight
            color: banner.frame
            font.bold: true
        }
        Button {
            id: connectButton
            objectName: "preLoginTunnelConnect"
            visible: banner.state === "off"
            text: "连接"
            icon.source: ""
            Material.background: "#FB8C00"
            Material.foreground: "white"
            Accessible.name: text
            leftPadding: 12
            rightPadding: 12
            contentItem: RowLayout {
                spacing: 4
                MaterialIcon { name: "vpn_key"; size: 16; color: "white" }
                Label { text: "连接"; textFormat: Text.PlainText; color: "white" }
            }
            onClicked: banner.tunnel.connectTunnel()
        }
        Button {
            objectName: "preLoginTunnelDisconnect"
            visible: banner.state === "connected"
            text: "断开"
            Material.background: "#E53935"
            Material.foreground: "white"
            Accessible.name: text
            onClicked: banner.tunnel.disconnectTunnel()
        }
    }
}
