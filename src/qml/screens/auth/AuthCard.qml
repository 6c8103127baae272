import QtQuick
import QtQuick.Layouts
import QtQuick.Controls.Material
import "../../widgets"

// The frame of the sign-in and registration screens: one scrollable column inside a card of
// at most 400 px over a diagonal gradient of the primary and secondary colours, faded in and
// slid up into place on arrival.
Item {
    id: frame
    default property alias content: column.data
    readonly property real cardWidth: Math.min(400, width - 32)
    property real slide: 0.3

    // Diagonal: a square over the whole frame, turned by 45 degrees.
    Item {
        anchors.fill: parent
        clip: true
        Rectangle {
            readonly property real side: Math.sqrt(frame.width * frame.width + frame.height * frame.height)
            width: side
            height: side
            anchors.centerIn: parent
            rotation: -45
            gradient: Gradient {
                GradientStop { position: 0.0; color: card.Material.primary }
                GradientStop { position: 1.0; color: card.Material.theme === Material.Dark ? "#4A148C" : "#8E24AA" }
            }
        }
    }

    Flickable {
        id: scroller
        anchors.fill: parent
        contentWidth: width
        contentHeight: Math.max(height, card.height + 48)
        clip: true
        ScrollBar.vertical: ScrollBar {}

        Card {
            id: card
            objectName: "authCard"
            width: frame.cardWidth
            x: (scroller.width - width) / 2
            y: Math.max(24, (scroller.height - height) / 2) + frame.slide * height
            opacity: 0
            padding: 24
            contentItem: ColumnLayout {
                id: column
                spacing: 12
            }
        }
    }

    ParallelAnimation {
        id: entry
        running: true
        NumberAnimation { target: card; property: "opacity"; from: 0; to: 1; duration: 960; easing.type: Easing.OutQuad }
        SequentialAnimation {
            PauseAnimation { duration: 240 }
            NumberAnimation { target: frame; property: "slide"; from: 0.3; to: 0; duration: 960; easing.type: Easing.OutCubic }
        }
    }
}
