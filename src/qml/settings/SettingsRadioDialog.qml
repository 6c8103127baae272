import QtQuick
import QtQuick.Layouts
import QtQuick.Controls.Material
import QtQuick.Controls.Material.impl
import Quorvia.State 1.0
import "../widgets"

// A settings choice as radio options: marked by the setting's current value (it follows the
// settings while open); choosing another option closes with its value, choosing the marked
// one does nothing. Cancel closes without a value. By keyboard: it opens on the marked option,
// Tab walks the options and Cancel, and Space or Enter chooses the focused option.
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
            // Radio, then the title over its subtitle: the indicator has a column of its own
            // at the start, so no text runs under it at any width or scale.
            delegate: RadioDelegate {
                id: option
                required property var modelData
                objectName: "option_" + modelData.value
                Layout.fillWidth: true
                text: modelData.label
                checked: dialog.selected === modelData.value
                Accessible.name: modelData.label
                // A delegate takes no focus of its own; each option here is a choice to reach.
                focusPolicy: Qt.StrongFocus
                Component.onCompleted: if (checked) dialog.initialFocus = option
                Keys.onReturnPressed: option.clicked()
                Keys.onEnterPressed: option.clicked()
                leftPadding: 8 + indicator.width + spacing
                rightPadding: 8
                indicator: RadioIndicator {
                    objectName: "optionRadio"
                    x: 8
                    y: option.topPadding + (option.availableHeight - height) / 2
                    control: option
                }
                contentItem: ColumnLayout {
                    spacing: 2
                    Label {
                        objectName: "optionTitle"
                        text: option.modelData.label
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        Layout.fillWidth: true
                    }
                    Label {
                        objectName: "optionSubtitle"
                        visible: (option.modelData.subtitle || "") !== ""
                        text: option.modelData.subtitle || ""
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        font.pixelSize: 12
                        opacity: 0.6
                        Layout.fillWidth: true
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
