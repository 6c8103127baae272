import QtQuick
import QtQuick.Layouts
import QtQuick.Controls.Material
import Quorvia.Shell 1.0
import "../widgets"

// The account's group as a coloured pill: blue FREE, purple INTERMEDIATE, amber PREMIUM,
// grey for any other group (its name in upper case).
Rectangle {
    id: badge
    objectName: "userGroupBadge"
    property string userGroup: ""
    readonly property string colorName: UsageCards.badgeColor(userGroup)
    readonly property string displayName: UsageCards.badgeName(userGroup)
    color: ({ blue: "#2196F3", purple: "#9C27B0", amber: "#FFA000", grey: "#9E9E9E" })[colorName]
    radius: height / 2
    implicitWidth: row.implicitWidth + 24
    implicitHeight: row.implicitHeight + 12
    Accessible.name: displayName
    RowLayout {
        id: row
        anchors.centerIn: parent
        spacing: 4
        MaterialIcon { name: UsageCards.badgeIcon(badge.userGroup); size: 16; color: "white" }
        Label {
            objectName: "userGroupBadgeText"
            text: badge.displayName
            textFormat: Text.PlainText
            color: "white"
            font.bold: true
        }
    }
}
