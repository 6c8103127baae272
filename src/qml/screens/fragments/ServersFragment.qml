import QtQuick
import QtQuick.Layouts
import QtQuick.Controls.Material
import Quorvia.State 1.0
import "../../widgets"

// Stand-in of the server list: the filtered servers with their place and figures.
StandInFragment {
    objectName: "ServersFragment"
    readonly property var l10n: AppState.appLocalizations
    icon: "dns"
    title: LocalizedText.pick(l10n, "Servers", "服务器")
    note: ServerProvider.isLoading ? LocalizedText.pick(l10n, "Loading servers...", "正在加载服务器...") : ""

    ListView {
        objectName: "serverList"
        Layout.fillWidth: true
        Layout.fillHeight: true
        clip: true
        model: ServerProvider.filteredServers
        delegate: ItemDelegate {
            width: ListView.view.width
            contentItem: RowLayout {
                spacing: 12
                MaterialIcon { name: modelData.isPremium ? "star" : "public"; color: modelData.isPremium ? "#FB8C00" : "#757575" }
                Label {
                    Layout.fillWidth: true
                    // A record's Chinese name already names its place; the English country
                    // and city stay with the English name.
                    text: LocalizedText.pick(AppState.appLocalizations, false, true) && modelData.nameCn
                          ? modelData.nameCn
                          : modelData.name + " · " + modelData.country + (modelData.city ? ", " + modelData.city : "")
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                }
                Label {
                    text: modelData.ping > 0 ? modelData.ping + " ms" : "–"
                    textFormat: Text.PlainText
                    color: Material.hintTextColor
                }
            }
        }
    }
}
