import QtQuick
import QtQuick.Controls.Material

// The tap area of a control that draws itself (a card of a list, a chip, the round connect
// button): a click emits tapped(), and so do Space and Enter once Tab gave it the focus (a
// held key taps once). While it has the focus a ring in the accent colour marks it; a click
// does not focus it, so the ring is the keyboard's alone.
MouseArea {
    id: area
    // What a screen reader calls it.
    property string name: ""
    property real ringRadius: 0
    signal tapped()
    objectName: "tapArea"
    anchors.fill: parent
    cursorShape: Qt.PointingHandCursor
    activeFocusOnTab: enabled
    Accessible.role: Accessible.Button
    Accessible.name: name
    Accessible.onPressAction: tapped()
    onClicked: tapped()
    Keys.onPressed: (event) => {
        if (event.key !== Qt.Key_Space && event.key !== Qt.Key_Return && event.key !== Qt.Key_Enter)
            return
        event.accepted = true
        if (!event.isAutoRepeat)
            area.tapped()
    }

    Rectangle {
        objectName: "focusRing"
        anchors.fill: parent
        anchors.margins: -3
        radius: area.ringRadius > 0 ? area.ringRadius + 3 : 0
        color: "transparent"
        border.width: 2
        border.color: Material.accent
        visible: area.activeFocus
    }
}
