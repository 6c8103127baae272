import QtQuick
import QtQuick.Layouts
import QtQuick.Controls.Material
import "."

// The connect gate's own alerts: a title, a message and buttons left to right, each closing
// the dialog with its result; the last one is raised. Enter presses the button whose result, as
// text, is defaultResult (none: only a focused button answers Enter).
ScreenDialog {
    id: dialog
    objectName: "ConnectionFlowDialog"
    // Which alert this is (the gate's name for it).
    property string name: ""
    property string message: ""
    // [{text, result, raised, danger}]; a danger button (a destructive choice) is a flat one
    // with a red label.
    property var buttons: []
    property string defaultResult: ""
    width: Math.min(480, parent ? parent.width - 48 : 480)

    header: Label {
        objectName: "connectionFlowDialogTitle"
        text: dialog.title
        textFormat: Text.PlainText
        font.pixelSize: 20
        font.bold: true
        wrapMode: Text.Wrap
        padding: 24
        bottomPadding: 0
    }

    Label {
        objectName: "connectionFlowDialogMessage"
        width: dialog.availableWidth
        text: dialog.message
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        lineHeight: 1.2
    }

    footer: Pane {
        padding: 16
        topPadding: 8
        background: null
        RowLayout {
            anchors.fill: parent
            layoutDirection: Qt.RightToLeft
            spacing: 8
            Repeater {
                // Right to left, so the list's last (the raised one) comes first.
                model: dialog.buttons.slice().reverse()
                delegate: Loader {
                    required property var modelData
                    Layout.alignment: Qt.AlignVCenter
                    sourceComponent: modelData.raised ? raisedButton : flatButton
                    readonly property var button: modelData
                    onLoaded: if (dialog.defaultResult !== "" && String(modelData.result) === dialog.defaultResult)
                                  dialog.defaultButton = item
                }
            }
            Item { Layout.fillWidth: true }
        }
    }

    Component {
        id: flatButton
        Button {
            readonly property var button: parent ? parent.button : ({})
            objectName: "dialogButton_" + button.result
            flat: true
            Material.foreground: button.danger ? "#E53935" : dialog.Material.foreground
            text: button.text || ""
            onClicked: dialog.finish(button.result)
        }
    }
    Component {
        id: raisedButton
        RaisedButton {
            readonly property var button: parent ? parent.button : ({})
            objectName: "dialogButton_" + button.result
            text: button.text || ""
            onClicked: dialog.finish(button.result)
        }
    }
}
