import QtQuick
import QtQuick.Controls.Material
import QtQuick.Controls.Material.impl
import Quorvia.State 1.0

// The theme's raised button: primary background, white label, 24 by 12 inner spacing and a
// rounded box, all read from Theme.
Button {
    id: button
    // A Material icon before the label; empty: the label alone.
    property string iconName: ""
    // The background; a button of another colour than the theme's (the two-factor page's blue) sets it.
    property color fill: Theme.buttonColor
    leftPadding: Theme.buttonHorizontalPadding
    rightPadding: Theme.buttonHorizontalPadding
    topPadding: Theme.buttonVerticalPadding + topInset
    bottomPadding: Theme.buttonVerticalPadding + bottomInset
    Material.foreground: Theme.buttonTextColor

    contentItem: ButtonLabel {
        text: button.text
        font: button.font
        iconName: button.iconName
        color: button.enabled ? Theme.buttonTextColor : button.Material.hintTextColor
    }

    background: Rectangle {
        objectName: "buttonBackground"
        implicitWidth: 64
        implicitHeight: button.Material.buttonHeight
        radius: Theme.buttonRadius
        color: button.enabled ? button.fill : button.Material.buttonDisabledColor
        layer.enabled: button.enabled
        layer.effect: ElevationEffect { elevation: button.Material.elevation }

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
