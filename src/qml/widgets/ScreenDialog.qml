import QtQuick
import QtQuick.Controls.Material
import QtQuick.Templates as T
import Quorvia.State 1.0

// The frame of the screens' modal dialogs: it closes with the user's choice in `choice`
// (finish()), and a click outside closes it without one exactly when it is dismissible. Esc
// closes a dismissible dialog, and one whose Cancel it stands for (closesOnEscape), likewise
// without a choice. The item named by initialFocus takes the keyboard when the dialog opens.
// Enter presses the button that has the focus, else defaultButton, as a desktop dialog does.
Dialog {
    id: dialog
    property var choice: undefined
    property bool dismissible: false
    property bool closesOnEscape: dismissible
    property Item initialFocus: null
    property Item defaultButton: null
    modal: true
    T.Overlay.modal: Rectangle { color: Theme.scrimColor }
    anchors.centerIn: parent
    closePolicy: (dismissible ? Popup.CloseOnPressOutside : Popup.NoAutoClose)
                 | (closesOnEscape ? Popup.CloseOnEscape : Popup.NoAutoClose)

    function finish(value) {
        choice = value
        close()
    }

    onOpened: if (initialFocus) initialFocus.forceActiveFocus(Qt.PopupFocusReason)

    Shortcut {
        sequences: ["Return", "Enter"]
        enabled: dialog.opened && dialog.defaultButton !== null
        onActivated: {
            const window = dialog.ApplicationWindow.window
            const focused = window ? window.activeFocusItem : null
            const pressed = focused instanceof T.AbstractButton ? focused : dialog.defaultButton
            // The theme's CustomButton is no Button: it answers by tap(), which knows when it is busy.
            if (typeof pressed.tap === "function")
                pressed.tap()
            else if (pressed.enabled)
                pressed.clicked()
        }
    }
}
