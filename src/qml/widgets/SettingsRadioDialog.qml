import QtQuick
import QtQuick.Layouts
import QtQuick.Controls.Material
import Quorvia.State 1.0
import "."

// A settings choice as radio options: marked by the setting's current value (it follows the
// settings while open); choosing another option closes with its value, choosing the marked
// one does nothing. Cancel closes without a value.
ScreenDialog {
    id: dialog
    objectName: "SettingsRadioDialog"
    // [{label, value, subtitle}]
    property var options: []
    // The SettingsProvider property that holds the current value.
    property string selectedKey: ""
    property string cancelText: "Cancel"
    readonly property string selected: selectedKey !== "" ? SettingsProvider[selectedKey] : ""
    // Which choice this is (the settings tab's name for it).
    property string name: ""
    width: Math.min(440, parent ? parent.width - 48 : 440)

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
        spacing: 0
        Repeater {
            model: dialog.options
            delegate: RadioDelegate {
                required property var modelData
                objectName: "option_" + modelData.value
                Layout.fillWidth: true
                checked: dialog.selected === modelData.value
                Accessible.name: modelData.label
                contentItem: ColumnLayout {
                    spacing: 2
                    Label { text: modelData.label; textFormat: Text.PlainText; Layout.fillWidth: true; Layout.rightMargin: 40 }
                    Label {
                        visible: (modelData.subtitle || "") !== ""
                        text: modelData.subtitle || ""
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        font.pixelSize: 12
                        opacity: 0.6
                        Layout.fillWidth: true
                        Layout.rightMargin: 40
                    }
                }
                // A radio option stays as the setting is; only a new value closes the dialog.
                onClicked: {
                    checked = Qt.binding(() => dialog.selected === modelData.value)
                    if (modelData.value !== dialog.selected)
                        dialog.finish(modelData.value)
                }
            }
        }
    }

    footer: DialogButtonBox {
        Button {
            objectName: "settingsDialogCancel"
            flat: true
            text: dialog.cancelText
            onClicked: dialog.finish(undefined)
        }
    }
}
