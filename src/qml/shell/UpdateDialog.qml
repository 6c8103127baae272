import QtQuick
import QtQuick.Layouts
import QtQuick.Controls.Material
import QtQuick.Templates as T
import Quorvia.State 1.0
import "../widgets"
import Quorvia.Shell 1.0

// A found update: its lines, "Later" and "Update Now", and the download's progress.
Dialog {
    id: dialog
    objectName: "UpdateDialog"
    required property var updateInfo
    property bool dismissible: true
    signal snackBarRequested(string text, string color)

    modal: true
    T.Overlay.modal: Rectangle { color: Theme.scrimColor }
    anchors.centerIn: parent
    width: Math.min(480, parent ? parent.width - 48 : 480)
    closePolicy: dismissible ? Popup.CloseOnPressOutside | Popup.CloseOnEscape : Popup.NoAutoClose
    title: controller.title

    UpdateDialogController {
        id: controller
        appState: AppState
        updateInfo: dialog.updateInfo
        onCloseRequested: dialog.close()
        onSnackBarRequested: (text, color) => dialog.snackBarRequested(text, color)
    }

    onClosed: {
        controller.closed()
        destroy(500)
    }

    contentItem: ColumnLayout {
        spacing: 8
        Label { text: controller.versionLine; textFormat: Text.PlainText; font.bold: true; wrapMode: Text.Wrap; Layout.fillWidth: true }
        Label { text: controller.currentVersionLine; textFormat: Text.PlainText }
        Label { text: controller.releaseDateLine; textFormat: Text.PlainText }
        Label { visible: controller.sizeLine.length > 0; text: controller.sizeLine; textFormat: Text.PlainText }
        Label { text: controller.changelogHeading; textFormat: Text.PlainText; font.bold: true }
        Label {
            objectName: "changelog"
            text: controller.changelog
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
        ProgressBar { visible: controller.isDownloading; value: controller.downloadProgress; Layout.fillWidth: true }
        Label { visible: controller.isDownloading; text: controller.progressText; textFormat: Text.PlainText }
    }

    footer: DialogButtonBox {
        Button {
            visible: controller.showLater
            flat: true
            text: LocalizedText.pick(AppState.appLocalizations, "Later", "稍后")
            onClicked: dialog.close()
        }
        RaisedButton {
            objectName: "updateNowButton"
            visible: controller.showUpdateNow
            text: LocalizedText.pick(AppState.appLocalizations, "Update Now", "立即更新")
            onClicked: controller.downloadAndInstall()
        }
    }
}
