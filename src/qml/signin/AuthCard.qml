import QtQuick
import QtQuick.Layouts
import QtQuick.Controls.Material
import "../widgets"

// The frame of the sign-in and registration screens: a card of at most 400 px over a diagonal
// gradient of the primary and secondary colours, faded in and slid up into place on arrival.
// The card is never taller than the window: it grows into the window's room, down to a thin
// margin at its top and foot, and only when its column does not fit then does the column scroll
// inside the card (with a scroll indicator as the cue) while the footer (a form's submit button
// and its way back) stays in view at the card's foot.
Item {
    id: frame
    default property alias content: column.data
    property alias footer: footerColumn.data
    readonly property real cardWidth: Math.min(400, width - 32)
    readonly property bool scrolls: scroller.contentHeight > scroller.height + 0.5
    property real slide: 0.3

    // Tab walks down the card: the column follows the focus, so the focused control is never
    // out of view (below the fold or under the footer, nor above on the way back).
    readonly property Item focusedItem: Window.activeFocusItem
    onFocusedItemChanged: revealFocused()
    function revealFocused() {
        let inColumn = false
        for (let item = focusedItem; item && !inColumn; item = item.parent)
            inColumn = item === column
        if (!inColumn || !scrolls)
            return
        const top = focusedItem.mapToItem(column, 0, 0).y - 12
        const bottom = top + focusedItem.height + 24
        let y = scroller.contentY
        if (top < y)
            y = top
        else if (bottom > y + scroller.height)
            y = bottom - scroller.height
        scroller.contentY = Math.max(0, Math.min(y, scroller.contentHeight - scroller.height))
    }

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

    Card {
        id: card
        objectName: "authCard"
        // The least room between the card and the window's edges.
        readonly property real margin: 12
        readonly property real footerHeight: footerColumn.children.length > 0 ? footerColumn.implicitHeight + 12 : 0
        width: frame.cardWidth
        height: Math.min(frame.height - 2 * margin, column.implicitHeight + footerHeight + topPadding + bottomPadding)
        x: (frame.width - width) / 2
        y: Math.max(margin, (frame.height - height) / 2) + frame.slide * height
        opacity: 0
        padding: 24

        contentItem: ColumnLayout {
            spacing: 0
            Flickable {
                id: scroller
                objectName: "authCardScroll"
                Layout.fillWidth: true
                Layout.fillHeight: true
                contentWidth: width
                contentHeight: column.implicitHeight
                boundsBehavior: Flickable.StopAtBounds
                clip: frame.scrolls
                interactive: frame.scrolls
                // A thin line for as long as the column is taller than the card: the cue that more is below.
                ScrollIndicator.vertical: ScrollIndicator {
                    objectName: "authCardScrollIndicator"
                    active: frame.scrolls
                }
                ColumnLayout {
                    id: column
                    // Room for the indicator beside the fields when it shows.
                    width: scroller.width - (frame.scrolls ? 8 : 0)
                    spacing: 10
                }
            }
            // A thin rule marks where the scrolled column ends above the footer. It takes no
            // room of its own: a row that came and went with the scrolling would decide it.
            Item {
                Layout.fillWidth: true
                Layout.preferredHeight: 0
                Rectangle {
                    visible: frame.scrolls && footerColumn.children.length > 0
                    y: -1
                    width: parent.width
                    height: 1
                    color: Material.dividerColor
                }
            }
            ColumnLayout {
                id: footerColumn
                objectName: "authCardFooter"
                visible: children.length > 0
                Layout.fillWidth: true
                Layout.topMargin: 12
                spacing: 4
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
