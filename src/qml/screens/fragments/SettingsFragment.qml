import QtQuick
import QtQuick.Layouts
import QtQuick.Controls.Material
import Quorvia.State 1.0
import "../../widgets"

// Stand-in of the settings tab: the theme switch only.
StandInFragment {
    objectName: "SettingsFragment"
    readonly property var l10n: AppState.appLocalizations
    icon: "settings"
    title: LocalizedText.pick(l10n, "Settings", "设置")
    note: LocalizedText.pick(l10n, "More settings are coming soon.", "更多设置即将推出。")

    Switch {
        objectName: "darkModeSwitch"
        text: LocalizedText.pick(l10n, "Dark Mode", "深色模式")
        checked: SettingsProvider.darkMode
        onToggled: SettingsProvider.setDarkMode(checked, function() {})
    }
    Item { Layout.fillHeight: true }
}
