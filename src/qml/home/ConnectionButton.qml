import QtQuick
import QtQuick.Controls.Material
import Quorvia.State 1.0
import Quorvia.Shell 1.0
import "../widgets"

// The home tab's large round button: the state colour, icon (or spinner) and label of its
// controller's row, the breathing pulse while connected and the ripple of an accepted tap.
// Tab reaches it, and Space or Enter taps it as a click does (a held key taps once).
Item {
    id: button
    objectName: "connectionButton"
    implicitWidth: 200
    implicitHeight: 200

    readonly property color stateColor: {
        const base = ({ grey: "#9E9E9E", orange: "#FB8C00", amber: "#FFA000", green: "#43A047", red: "#E53935" })[controller.color] || "#E53935"
        return Qt.rgba(Qt.color(base).r, Qt.color(base).g, Qt.color(base).b, controller.colorOpacity)
    }
    property real pulse: 1.0
    property real ripple: 0.0

    ConnectionButtonController {
        id: controller
        objectName: "connectionButtonController"
        appState: AppState
    }

    function tap() {
        if (controller.acceptsTap())
            rippleAnimation.restart()
        controller.tap(button)
    }

    SequentialAnimation {
        id: pulseAnimation
        running: controller.pulseRuns
        loops: Animation.Infinite
        NumberAnimation { target: button; property: "pulse"; from: 1.0; to: 1.05; duration: 2000; easing.type: Easing.InOutQuad }
        NumberAnimation { target: button; property: "pulse"; from: 1.05; to: 1.0; duration: 2000; easing.type: Easing.InOutQuad }
        onRunningChanged: if (!running) button.pulse = 1.0
    }

    SequentialAnimation {
        id: rippleAnimation
        NumberAnimation { target: button; property: "ripple"; from: 0; to: 1; duration: 300; easing.type: Easing.OutQuad }
        NumberAnimation { target: button; property: "ripple"; from: 1; to: 0; duration: 300; easing.type: Easing.OutQuad }
    }

    Item {
        id: face
        anchors.fill: parent
        scale: controller.pulseScales ? button.pulse : 1.0

        // The ripple's halo around the circle.
        Rectangle {
            anchors.centerIn: parent
            visible: button.ripple > 0
            width: 200 + 40 * button.ripple
            height: width
            radius: width / 2
            color: button.stateColor
            opacity: 0.2 * (1 - button.ripple)
        }

        // The soft shadow in the state colour, 8 px down: rings fading outwards.
        Repeater {
            model: 5
            Rectangle {
                anchors.horizontalCenter: parent.horizontalCenter
                y: 8 - index * 2
                width: 200 + index * 4
                height: width
                x: -index * 2
                radius: width / 2
                color: Qt.rgba(button.stateColor.r, button.stateColor.g, button.stateColor.b, 0.3 / (index + 2))
            }
        }

        // Radial: the state colour at the centre, the same colour at 80 % opacity at the rim.
        Canvas {
            id: circle
            objectName: "connectionButtonFill"
            anchors.fill: parent
            readonly property color centreColor: button.stateColor
            readonly property color rimColor: Qt.rgba(button.stateColor.r, button.stateColor.g, button.stateColor.b,
                                                      button.stateColor.a * 0.8)
            onCentreColorChanged: requestPaint()
            onPaint: {
                const ctx = getContext("2d")
                const r = Math.min(width, height) / 2
                ctx.reset()
                const fill = ctx.createRadialGradient(width / 2, height / 2, 0, width / 2, height / 2, r)
                fill.addColorStop(0, centreColor)
                fill.addColorStop(1, rimColor)
                ctx.fillStyle = fill
                ctx.beginPath()
                ctx.arc(width / 2, height / 2, r, 0, 2 * Math.PI)
                ctx.fill()
            }
        }

        Column {
            anchors.centerIn: parent
            spacing: 12
            BusyIndicator {
                anchors.horizontalCenter: parent.horizontalCenter
                visible: controller.spinner
                running: visible
                width: 40
                height: 40
                Material.accent: "white"
            }
            MaterialIcon {
                anchors.horizontalCenter: parent.horizontalCenter
                visible: !controller.spinner
                name: controller.icon
                size: 40
                width: 40
                height: 40
                color: "white"
            }
            Label {
                objectName: "connectionButtonTitle"
                anchors.horizontalCenter: parent.horizontalCenter
                width: 180
                horizontalAlignment: Text.AlignHCenter
                text: controller.title
                textFormat: Text.PlainText
                color: "white"
                font.pixelSize: 16
                font.bold: true
                wrapMode: Text.Wrap
            }
            Label {
                anchors.horizontalCenter: parent.horizontalCenter
                visible: controller.subtitle !== ""
                text: controller.subtitle
                textFormat: Text.PlainText
                color: "white"
                font.pixelSize: 13
                font.bold: true
            }
        }

        TapArea {
            objectName: "connectionButtonTapArea"
            name: controller.title
            ringRadius: width / 2
            onTapped: button.tap()
        }
    }
}
