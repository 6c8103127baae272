import QtQuick
import QtQuick.Controls.Material

// A row that acts when tapped (a settings tile, a drawer entry, a list's choice). Unlike a
// plain delegate, Tab reaches it, and Space or Enter presses it as a click does.
ItemDelegate {
    id: delegate
    focusPolicy: Qt.StrongFocus
    Keys.onReturnPressed: delegate.clicked()
    Keys.onEnterPressed: delegate.clicked()
}
