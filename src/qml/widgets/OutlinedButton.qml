import QtQuick
import QtQuick.Controls.Material
import QtQuick.Controls.Material.impl
import Quorvia.State 1.0
import "."

// An outlined button: the primary colour for its border, icon and label on no fill, with the
// raised button's inner spacing and corners.
Button {
    id: button
    // A Material icon before the label; empty: the label alone.
    property string iconName: ""
    flat: true
    leftPadding: Theme.buttonHorizontalPadding
    rightPadding: Theme.buttonHorizontalPadding
    topPadding: Theme.buttonVerticalPadding + topInset
    bottomPadding: Theme.buttonVerticalPadding + bottomInset

    contentItem: ButtonLabel {
        text: button.text
        font: button.font
        iconName: button.iconName
        color: button.enabled ? Theme.primary : button.Material.hintTextColor
    }

    background: Rectangle {
        implicitWidth: 64
        implicitHeight: button.Material.buttonHeight
        radius: Theme.buttonRadius
        color: "transparent"
        border.width: 1
        border.color: button.enabled ? Theme.primary : button.Material.hintTextColor

        Ripple {
            clipRadius: Theme.buttonRadius
            width: parent.width
            height: parent.height
            pressed: button.pressed
            anchor: button
            active: button.enabled && (button.down || button.visualFocus || button.hovered)
            color: button.Material.rippleColor
        }
    }
}
