import QtQuick
import QtQuick.Layouts
import QtQuick.Controls.Material
import QtQuick.Templates as T
import Quorvia.State 1.0
import "../widgets"

// The two UI languages; the current one carries a check mark. Tab reaches each, and Space or
// Enter chooses the focused one.
Dialog {
    id: dialog
    objectName: "LanguageDialog"
    signal chosen(string code)
    readonly property var l10n: AppState.appLocalizations
    modal: true
    T.Overlay.modal: Rectangle { color: Theme.scrimColor }
    anchors.centerIn: parent
    width: 320
    title: LocalizedText.pick(l10n, "Select Language", "选择语言")

    contentItem: ColumnLayout {
        Repeater {
            model: [
                { code: "en", english: "English", chinese: "英语" },
                { code: "zh", english: "Chinese", chinese: "中文" }
            ]
            delegate: TapDelegate {
                objectName: "languageOption_" + modelData.code
                Layout.fillWidth: true
                Accessible.name: LocalizedText.pick(dialog.l10n, modelData.english, modelData.chinese)
                onClicked: { dialog.chosen(modelData.code); dialog.close() }
                contentItem: RowLayout {
                    spacing: 16
                    MaterialIcon {
                        Layout.preferredWidth: 24
                        name: (LanguageProvider.locale === "en") === (modelData.code === "en") ? "check" : ""
                        color: Material.primary
                    }
                    Label {
                        text: LocalizedText.pick(dialog.l10n, modelData.english, modelData.chinese)
                        textFormat: Text.PlainText
                        horizontalAlignment: Text.AlignLeft
                        Layout.fillWidth: true
                    }
                }
            }
        }
    }
}
