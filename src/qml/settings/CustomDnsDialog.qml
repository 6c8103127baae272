import QtQuick
import QtQuick.Layouts
import QtQuick.Controls.Material
import Quorvia.State 1.0
import "../widgets"

// The custom DNS address: Save closes with the typed text once the settings tab's check
// passed (an IPv4 address or nothing); Cancel closes without one.
ScreenDialog {
    id: dialog
    objectName: "CustomDnsDialog"
    property string label: ""
    property string text: ""
    property string cancelText: "Cancel"
    property string saveText: "Save"
    // The settings tab's controller: its customDnsError(text) checks the field.
    property var settings: null
    // Which choice this is (the settings tab's name for it).
    property string name: ""
    width: Math.min(420, parent ? parent.width - 48 : 420)
    initialFocus: field.input

    header: Label {
        text: dialog.title
        textFormat: Text.PlainText
        font.pixelSize: 20
        font.bold: true
        padding: 24
        bottomPadding: 0
    }

    CustomTextField {
        id: field
        objectName: "customDnsField"
        width: dialog.availableWidth
        label: dialog.label
        hint: "8.8.8.8"
        prefixIcon: "dns"
        text: dialog.text
        inputMethodHints: Qt.ImhFormattedNumbersOnly
        validator: (typed) => dialog.settings ? dialog.settings.customDnsError(typed) : ""
        onSubmitted: dialog.save()
    }

    function save() {
        if (field.validate())
            dialog.finish(field.text)
    }

    // The field shows the stored address again whenever the settings change.
    Connections {
        target: SettingsProvider
        function onChanged() { field.text = SettingsProvider.customPrimaryDns }
    }

    footer: DialogButtonBox {
        Button {
            objectName: "customDnsCancel"
            flat: true
            text: dialog.cancelText
            onClicked: dialog.finish(undefined)
        }
        Button {
            objectName: "customDnsSave"
            flat: true
            text: dialog.saveText
            onClicked: dialog.save()
        }
    }
}
