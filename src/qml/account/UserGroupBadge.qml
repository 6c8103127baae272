import QtQuick
import QtQuick.Layouts
import QtQuick.Controls.Material
import Quorvia.Shell 1.0
import Quorvia.State 1.0
import "../widgets"

// The account's group as a coloured pill: blue FREE, purple INTERMEDIATE, amber PREMIUM,
// grey for any other group (its name in upper case).
Rectangle {
    id: badge
    objectName: "userGroupBadge"
    property string userGroup: ""
    readonly property string colorName: UsageCards.badgeColor(userGroup)
    readonly property string displayName: UsageCards.badgeName(userGroup)
    color: Theme.pillBackground(colorName)
    radius: height / 2
    implicitWidth: row.implicitWidth + 24
    implicitHeight: row.implicitHeight + 12
    Accessible.name: displayName
    RowLayout {
        id: row
        anchors.centerIn: parent
        spacing: 4
        MaterialIcon { name: UsageCards.badgeIcon(badge.userGroup); size: 16; color: Theme.pillText(badge.colorName) }
        Label {
            objectName: "userGroupBadgeText"
            text: badge.displayName
            textFormat: Text.PlainText
            color: Theme.pillText(badge.colorName)
            font.bold: true
        }
    }
}
