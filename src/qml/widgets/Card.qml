import QtQuick
import QtQuick.Controls.Material
import QtQuick.Controls.Material.impl
import Quorvia.State 1.0

// A raised card of the theme: its colour, corner radius and elevation come from Theme, so
// that every card of the views keeps the same shape in the light and the dark theme.
Pane {
    id: card
    // A tinted card (a status panel) keeps the card's shape.
    property color tint: Theme.cardColor
    padding: 16
    Material.elevation: Theme.cardElevation

    background: Rectangle {
        objectName: "cardBackground"
        color: card.tint
        radius: Theme.cardRadius
        layer.enabled: card.enabled && card.Material.elevation > 0
        layer.effect: ElevationEffect { elevation: card.Material.elevation }
    }
}
