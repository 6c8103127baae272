import QtQuick
import QtQuick.Controls.Material
import Quorvia.State 1.0
import Quorvia.Shell 1.0

// Toggles the UI language with one press; the flag shows the language a press switches to.
ToolButton {
    id: button
    objectName: "languageSwitchButton"
    LanguageSwitchController { id: controller; appState: AppState }
    text: controller.flag
    font.pointSize: 18
    ToolTip.visible: hovered
    ToolTip.text: controller.tooltip
    onClicked: controller.toggle()
}
