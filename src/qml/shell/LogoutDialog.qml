import QtQuick
import QtQuick.Controls.Material
import QtQuick.Templates as T
import Quorvia.State 1.0

// Asks before the session ends; a click outside and Esc count as no. Enter presses the focused
// button, else Logout, the default one.
Dialog {
    id: dialog
    objectName: "LogoutDialog"
    signal answered(bool confirmed)
    readonly property var l10n: AppState.appLocalizations
    modal: true
    T.Overlay.modal: Rectangle { color: Theme.scrimColor }
    anchors.centerIn: parent
    // A width of its own: sized by its content, the button box (whose buttons share the
    // dialog's width) and the dialog would size each other in a loop.
    width: Math.min(parent ? parent.width - 48 : 360, 360)
    title: LocalizedText.pick(l10n, "Logout", "登出")
    closePolicy: Popup.CloseOnPressOutside | Popup.CloseOnEscape
    property bool confirmed: false
    onAboutToShow: confirmed = false
    onClosed: answered(confirmed)

    Shortcut {
        sequences: ["Return", "Enter"]
        enabled: dialog.opened
        onActivated: {
            const window = dialog.ApplicationWindow.window
            const focused = window ? window.activeFocusItem : null
            const pressed = focused instanceof T.AbstractButton ? focused : confirm
            pressed.clicked()
        }
    }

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
