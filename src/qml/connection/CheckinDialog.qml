import QtQuick
import QtQuick.Layouts
import QtQuick.Controls.Material
import Quorvia.State 1.0
import Quorvia.Shell 1.0
import "../widgets"

// The daily check-in that the permission check asks for (texts in English only). It closes
// with true after a successful check-in and false on Cancel; a failure stays in its red box.
ScreenDialog {
    id: dialog
    objectName: "CheckinDialog"
    width: Math.min(460, parent ? parent.width - 48 : 460)
    // Enter checks in (or presses the button that has the focus, Cancel included); Esc is
    // Cancel, and like it does nothing while the check-in runs.
    defaultButton: checkinNow
    closesOnEscape: !controller.isLoading

    CheckinDialogController {
        id: controller
        objectName: "checkinDialogController"
        appState: AppState
        onCloseRequested: (result) => dialog.finish(result)
    }

    header: RowLayout {
        spacing: 12
        Item { Layout.preferredWidth: 12 }
        MaterialIcon { name: "event_available"; size: 28; color: "#1E88E5"; Layout.topMargin: 24 }
        Label {
            Layout.fillWidth: true
            Layout.topMargin: 24
            Layout.rightMargin: 24
            text: "Daily Check-in Required"
            textFormat: Text.PlainText
            font.pixelSize: 20
            font.bold: true
            wrapMode: Text.Wrap
        }
    }

    ColumnLayout {
        width: dialog.availableWidth
        spacing: 12
        Label {
            Layout.fillWidth: true
            text: "Please check in to enjoy your free VPN time. Check-in is required once every 24 hours for free users."
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
        }
        Label {
            Layout.fillWidth: true
            text: "✓ Get 60 minutes of free VPN time\n✓ Check in daily to continue using VPN\n✓ Upgrade to Premium for unlimited access"
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.pixelSize: 13
            lineHeight: 1.3
            color: Material.theme === Material.Dark ? "#BDBDBD" : "#616161"
        }
        Rectangle {
            objectName: "checkinError"
            visible: controller.errorMessage !== ""
            Layout.fillWidth: true
            implicitHeight: errorRow.implicitHeight + 16
            radius: 8
            color: Material.theme === Material.Dark ? "#4A2020" : "#FFEBEE"
            RowLayout {
                id: errorRow
                anchors.fill: parent
                anchors.margins: 8
                spacing: 8
                MaterialIcon { name: "error"; size: 20; color: "#E53935" }
                Label {
                    objectName: "checkinErrorText"
                    Layout.fillWidth: true
                    text: controller.errorMessage
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font.pixelSize: 12
                    color: Material.theme === Material.Dark ? "#EF9A9A" : "#C62828"
                }
            }
        }
    }

    footer: RowLayout {
        spacing: 8
        Item { Layout.fillWidth: true; Layout.bottomMargin: 12 }
        Button {
            objectName: "checkinCancel"
            flat: true
            Layout.bottomMargin: 12
            enabled: !controller.isLoading
            text: "Cancel"
            onClicked: dialog.finish(false)
        }
        CustomButton {
            id: checkinNow
            objectName: "checkinNow"
            Layout.rightMargin: 16
            Layout.bottomMargin: 12
            text: "Check In Now"
            isLoading: controller.isLoading
            Material.primary: "#1E88E5"
            action: () => controller.performCheckin()
        }
    }
}
