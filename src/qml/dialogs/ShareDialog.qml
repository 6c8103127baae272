import QtQuick
import QtQuick.Controls.Material
import Quorvia.State 1.0

// Stand-in of the share dialog until it arrives.
Dialog {
    objectName: "ShareDialog"
    modal: true
    anchors.centerIn: parent
    title: LocalizedText.pick(AppState.appLocalizations, "Share", "分享")
    standardButtons: Dialog.Close
    Label {
        text: LocalizedText.pick(AppState.appLocalizations, "Sharing is coming soon.", "分享功能即将推出。")
        textFormat: Text.PlainText
    }
}
