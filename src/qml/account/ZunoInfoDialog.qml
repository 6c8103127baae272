import QtQuick
import QtQuick.Layouts
import QtQuick.Controls.Material
import "../widgets"

// What ZUNO is; it only informs (English only).
ScreenDialog {
    id: dialog
    objectName: "ZunoInfoDialog"
    property string name: "zunoInfo"
    width: Math.min(440, parent ? parent.width - 48 : 440)
    title: "About ZUNO"

    header: Label {
        text: dialog.title
        textFormat: Text.PlainText
        font.pixelSize: 20
        font.bold: true
        padding: 24
        bottomPadding: 0
    }

    ColumnLayout {
        width: dialog.availableWidth
        spacing: 8
        Label { Layout.fillWidth: true; wrapMode: Text.Wrap; textFormat: Text.PlainText; text: "ZUNO is our in-app reward currency that you earn while connected to Quorvia." }
        Label { textFormat: Text.PlainText; font.bold: true; text: "How to earn ZUNO:" }
        Label { Layout.fillWidth: true; wrapMode: Text.Wrap; textFormat: Text.PlainText; text: "• Connect to Quorvia and earn automatically\n• Higher user groups earn ZUNO faster" }
        Label { textFormat: Text.PlainText; font.bold: true; text: "How to use ZUNO:" }
        Label { Layout.fillWidth: true; wrapMode: Text.Wrap; textFormat: Text.PlainText; text: "• Redeem for subscription discounts\n• Upgrade your user group\n• Exchange for premium features" }
    }

    footer: DialogButtonBox {
        Button {
            objectName: "zunoInfoClose"
            flat: true
            text: "Close"
            onClicked: dialog.finish(undefined)
        }
    }
}
