import QtQuick
import QtQuick.Controls.Material
import QtQuick.Controls.Material.impl
import Quorvia.State 1.0

// A raised card of the theme: its colour, corner radius and elevation come from Theme, so
// that every card of the views keeps the same shape in the light and the dark theme. A card
// that Tab reaches (one that leads somewhere) is outlined in the accent colour while focused.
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
        border.width: card.activeFocusOnTab && card.visualFocus ? 2 : 0
        border.color: card.Material.accent
        layer.enabled: card.enabled && card.Material.elevation > 0
        layer.effect: ElevationEffect { elevation: card.Material.elevation }
    }
}
