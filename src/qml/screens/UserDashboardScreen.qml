import QtQuick
import QtQuick.Controls.Material
import Quorvia.State 1.0

// Stand-in of the usage dashboard under the route "/user_dashboard".
Page {
    id: page
    objectName: "UserDashboardScreen"
    title: LocalizedText.pick(AppState.appLocalizations, "Usage Dashboard", "使用统计")
    Label {
        anchors.centerIn: parent
        text: page.title
        textFormat: Text.PlainText
        font.pixelSize: 20
    }
}
