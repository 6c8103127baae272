import QtQuick
import QtQuick.Layouts
import QtQuick.Controls.Material
import QtQuick.Templates as T
import Quorvia.State 1.0

// Shown while the manual update check runs; a click outside does not close it.
Dialog {
    objectName: "CheckingUpdateDialog"
    modal: true
    T.Overlay.modal: Rectangle { color: Theme.scrimColor }
    anchors.centerIn: parent
    closePolicy: Popup.NoAutoClose
    contentItem: RowLayout {
        spacing: 16
        BusyIndicator { running: true }
        Label {
            text: LocalizedText.pick(AppState.appLocalizations, "Checking for updates...", "正在检查更新...")
            textFormat: Text.PlainText
        }
    }
}
