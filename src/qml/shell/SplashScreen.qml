import QtQuick
import QtQuick.Layouts
import QtQuick.Controls.Material
import Quorvia.State 1.0
import Quorvia.Shell 1.0
import "../widgets"

// The first view: the logo, the product name and the status of the session restore.
Page {
    id: splash
    objectName: "SplashScreen"
    signal navigateTo(string screen)
    background: Rectangle { color: "white" }

    SplashController {
        id: controller
        appState: AppState
        onNavigateTo: (screen) => splash.navigateTo(screen)
    }

    ColumnLayout {
        anchors.centerIn: parent
        spacing: 16
        AppLogo {
            objectName: "splashLogo"
            Layout.alignment: Qt.AlignHCenter
            Layout.preferredWidth: 120
            Layout.preferredHeight: 120
            MaterialIcon {
                anchors.centerIn: parent
                name: "vpn_lock"
                size: 96
                color: "#E53935"
            }
        }
        Text {
            Layout.alignment: Qt.AlignHCenter
            text: LocalizedText.pick(AppState.appLocalizations, "Quorvia", "Quorvia")
            textFormat: Text.PlainText
            font.pixelSize: 36
            font.bold: true
            color: "#212121"
        }
        Text {
            objectName: "splashStatus"
            Layout.alignment: Qt.AlignHCenter
            text: controller.status
            textFormat: Text.PlainText
            font.pixelSize: 12
            font.italic: true
            color: "grey"
        }
    }

    Component.onCompleted: controller.start()
}
