import QtQuick
import QtQuick.Controls.Material
import Quorvia.State 1.0
import "../widgets"

// Asks before the session ends; a click outside and Esc count as no, Enter as yes.
ScreenDialog {
    id: dialog
    objectName: "LogoutDialog"
    signal answered(bool confirmed)
    readonly property var l10n: AppState.appLocalizations
    // A width of its own: sized by its content, the button box (whose buttons share the
    // dialog's width) and the dialog would size each other in a loop.
    width: Math.min(parent ? parent.width - 48 : 360, 360)
    title: LocalizedText.pick(l10n, "Logout", "登出")
    dismissible: true
    defaultButton: confirm
    property bool confirmed: false
    onAboutToShow: confirmed = false
    onClosed: answered(confirmed)

    contentItem: Label {
        text: LocalizedText.pick(dialog.l10n, "Are you sure you want to logout?", "确定要登出吗？")
        textFormat: Text.PlainText
    }
    footer: DialogButtonBox {
        Button {
            objectName: "cancelLogout"
            flat: true
            text: LocalizedText.pick(dialog.l10n, "Cancel", "取消")
            onClicked: dialog.close()
        }
        Button {
            id: confirm
            objectName: "confirmLogout"
            flat: true
            text: LocalizedText.pick(dialog.l10n, "Logout", "登出")
            Material.foreground: "#C62828"
            onClicked: { dialog.confirmed = true; dialog.close() }
        }
    }
}
