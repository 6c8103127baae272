import QtQuick
import QtQuick.Layouts
import QtQuick.Controls.Material
import "../widgets"

// A yes/no confirmation: false from the cancel button, true from the confirming one, which
// Enter presses; a click outside closes it without an answer.
ScreenDialog {
    id: dialog
    objectName: "confirmDialog"
    property string name: ""
    property string text: ""
    property string cancelText: ""
    property string confirmText: ""
    property string confirmColor: "red"
    width: Math.min(460, parent ? parent.width - 48 : 460)
    defaultButton: accept

    contentItem: Label {
        text: dialog.text
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
    }
    footer: DialogButtonBox {
        Button {
            objectName: "confirmCancel"
            flat: true
            text: dialog.cancelText
            onClicked: dialog.finish(false)
        }
        Button {
            id: accept
            objectName: "confirmAccept"
            text: dialog.confirmText
            highlighted: true
            Material.accent: dialog.confirmColor === "orange" ? "#FB8C00" : "#E53935"
            onClicked: dialog.finish(true)
        }
    }
}
