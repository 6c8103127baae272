import QtQuick
import QtQuick.Layouts
import QtQuick.Controls.Material
import QtQuick.Controls.Material.impl
import "."

// The shared push button: filled or outlined, an optional leading icon, a loading state with
// a spinner, and a short press scale. It runs `action` on a tap while it is enabled: an action
// is given and it is not loading.
Item {
    id: button
    property string text: ""
    // Run on a tap; none means the button is disabled.
    property var action: null
    property bool isLoading: false
    property bool isOutlined: false
    // Unset: primary when outlined, on-primary when filled.
    property color textColor: "transparent"
    // Unset: primary; used only when outlined.
    property color borderColor: "transparent"
    // NaN: as wide as its content; Infinity: as wide as its parent.
    property real buttonWidth: NaN
    property string icon: ""

    readonly property bool active: action !== null && action !== undefined && !isLoading
    readonly property color primary: Material.primary
    readonly property color primaryContrast: "white"
    readonly property color labelColor: halfWhenInactive(textColor.a > 0 ? textColor : (isOutlined ? primary : primaryContrast))
    readonly property color outlineColor: halfWhenInactive(borderColor.a > 0 ? borderColor : primary)
    readonly property color fillColor: isOutlined ? "transparent" : halfWhenInactive(primary)

    function halfWhenInactive(color) {
        return active ? color : Qt.rgba(color.r, color.g, color.b, color.a * 0.5)
    }

    implicitWidth: row.implicitWidth + 48
    implicitHeight: 48
    width: isFinite(buttonWidth) ? buttonWidth : (buttonWidth === Infinity && parent ? parent.width : implicitWidth)
    height: 48
    activeFocusOnTab: active
    Accessible.role: Accessible.Button
    Accessible.name: text
    Accessible.onPressAction: tap()

    function tap() {
        if (active)
            action()
    }

    Item {
        id: face
        objectName: "customButtonFace"
        anchors.fill: parent
        transformOrigin: Item.Center

        // One soft shadow in the background colour, below an enabled filled button.
        Rectangle {
            objectName: "customButtonShadow"
            visible: button.active && !button.isOutlined
            x: 0
            y: 2
            width: parent.width
            height: parent.height
            radius: 12
            color: Qt.rgba(button.primary.r, button.primary.g, button.primary.b, 0.3)
        }

        Rectangle {
            id: box
            objectName: "customButtonBackground"
            anchors.fill: parent
            radius: 12
            color: button.fillColor
            border.width: button.isOutlined ? 1.5 : 0
            border.color: button.outlineColor

            Ripple {
                clipRadius: 12
                width: parent.width
                height: parent.height
                pressed: mouse.pressed && button.active
                anchor: box
                active: button.active && (mouse.pressed || mouse.containsMouse)
                color: button.isOutlined ? Qt.rgba(button.primary.r, button.primary.g, button.primary.b, 0.12)
                                         : Qt.rgba(1, 1, 1, 0.2)
            }
        }

        RowLayout {
            id: row
            anchors.centerIn: parent
            spacing: 8
            BusyIndicator {
                objectName: "customButtonSpinner"
                visible: button.isLoading
                running: visible
                Layout.preferredWidth: 20
                Layout.preferredHeight: 20
                padding: 0
                Material.accent: button.labelColor
            }
            MaterialIcon {
                objectName: "customButtonIcon"
                visible: !button.isLoading && button.icon !== ""
                name: button.icon
                size: 20
                color: button.labelColor
            }
            Label {
                objectName: "customButtonLabel"
                visible: !button.isLoading
                text: button.text
                textFormat: Text.PlainText
                color: button.labelColor
                font.pixelSize: 14
                font.weight: Font.DemiBold
            }
        }
    }

    MouseArea {
        id: mouse
        objectName: "customButtonTapArea"
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: button.active ? Qt.PointingHandCursor : Qt.ArrowCursor
        onPressed: if (button.active) pressAnimation.restart()
        onReleased: releaseAnimation.restart()
        onCanceled: releaseAnimation.restart()
        onClicked: button.tap()
    }

    Keys.onSpacePressed: tap()
    Keys.onReturnPressed: tap()

    NumberAnimation {
        id: pressAnimation
        objectName: "customButtonPressAnimation"
        target: face
        property: "scale"
        to: 0.95
        duration: 100
        easing.type: Easing.InOutQuad
    }
    NumberAnimation {
        id: releaseAnimation
        target: face
        property: "scale"
        to: 1.0
        duration: 100
        easing.type: Easing.InOutQuad
    }
}
