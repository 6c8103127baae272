import QtQuick
import QtQuick.Layouts
import QtQuick.Controls.Material
import Quorvia.State 1.0
import Quorvia.Shell 1.0
import "../../widgets"

// Stand-in of the home tab: the tunnel's state and the connect button, whose connect passes
// the connect gate.
StandInFragment {
    id: home
    objectName: "HomeFragment"
    readonly property var l10n: AppState.appLocalizations

    ConnectionFlowRunner { id: connectGate; appState: AppState }

    // Connects the selected server through the gate, or disconnects.
    function toggleConnection() {
        if (VpnControl.isBusy || connectGate.running)
            return
        if (VpnControl.isConnected)
            VpnControl.toggleConnection()
        else
            connectGate.connectSelected(home)
    }

    icon: "home"
    title: LocalizedText.pick(l10n, "Home", "首页")

    Item { Layout.fillHeight: true; Layout.preferredHeight: 24 }
    MaterialIcon {
        Layout.alignment: Qt.AlignHCenter
        name: VpnControl.isConnected ? "verified_user" : "shield"
        size: 96
        color: VpnControl.isConnected ? "#2E7D32" : "#9E9E9E"
    }
    Label {
        objectName: "vpnStatus"
        Layout.alignment: Qt.AlignHCenter
        text: VpnControl.isConnected ? LocalizedText.pick(l10n, "Connected", "已连接")
                                     : LocalizedText.pick(l10n, "Not connected", "未连接")
        textFormat: Text.PlainText
        font.pixelSize: 20
    }
    RaisedButton {
        objectName: "connectButton"
        Layout.alignment: Qt.AlignHCenter
        enabled: !VpnControl.isBusy && !connectGate.running
        text: VpnControl.isConnected ? LocalizedText.pick(l10n, "Disconnect", "断开")
                                     : LocalizedText.pick(l10n, "Connect", "连接")
        onClicked: home.toggleConnection()
    }
    Label {
        Layout.alignment: Qt.AlignHCenter
        Layout.fillWidth: true
        horizontalAlignment: Text.AlignHCenter
        visible: VpnControl.errorMessage.length > 0
        text: VpnControl.errorMessage
        textFormat: Text.PlainText
        color: "#C62828"
        wrapMode: Text.Wrap
    }
    Item { Layout.fillHeight: true }
}
