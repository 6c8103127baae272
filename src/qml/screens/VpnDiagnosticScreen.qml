import QtQuick
import QtQuick.Controls.Material
import Quorvia.State 1.0

// Stand-in of the VPN diagnostic screen under the route "/vpn-diagnostic".
Page {
    id: page
    objectName: "VpnDiagnosticScreen"
    title: LocalizedText.pick(AppState.appLocalizations, "VPN Diagnostics", "VPN 诊断")
    Label {
        anchors.centerIn: parent
        text: page.title
        textFormat: Text.PlainText
        font.pixelSize: 20
    }
}
