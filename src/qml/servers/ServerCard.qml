import QtQuick
import QtQuick.Layouts
import QtQuick.Controls.Material
import QtQuick.Controls.Material.impl
import Quorvia.State 1.0
import "../widgets"

// One entry of the server list: flag (the backend's image, else the country-code tile), title, premium badge, activity dot with the online count and the selected mark.
// The list decides everything; the card only draws the entry it is given.
Item {
    id: card
    property var entry: ({})
    property bool chinese: false
    signal tapped()
    readonly property bool selected: entry.selected === true
    readonly property color primary: "#E53935"
    readonly property bool dark: Material.theme === Material.Dark
    readonly property color onSurface: dark ? "#E6E1E5" : "#1C1B1F"
    readonly property string imageSource: entry.imageSource || ""
    implicitHeight: row.implicitHeight + 16

    Rectangle {
        id: face
        anchors.fill: parent
        radius: 12
        color: card.dark ? "#2b2930" : "white"
        border.width: card.selected ? 2 : 0
        border.color: card.primary
        layer.enabled: true
        layer.effect: ElevationEffect { elevation: card.selected ? 8 : 2 }
        Rectangle {
            anchors.fill: parent
            radius: 12
            visible: card.selected
            gradient: Gradient {
                orientation: Gradient.Horizontal
                GradientStop { position: 0.0; color: Qt.rgba(0.898, 0.224, 0.208, 0.10) }
                GradientStop { position: 1.0; color: Qt.rgba(0.898, 0.224, 0.208, 0.05) }
            }
        }
    }

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.leftMargin: 12
        anchors.rightMargin: 12
        anchors.topMargin: 8
        anchors.bottomMargin: 8
        spacing: 16

        Rectangle {
            Layout.preferredWidth: 40
            Layout.preferredHeight: 40
            radius: 8
            clip: true
            color: "transparent"
            border.width: 1
            border.color: Qt.rgba(card.onSurface.r, card.onSurface.g, card.onSurface.b, 0.2)
            Image {
                id: flag
                objectName: "serverCardFlag"
                anchors.fill: parent
                anchors.margins: 1
                source: card.imageSource
                sourceSize.height: 80
                fillMode: Image.PreserveAspectCrop
                asynchronous: true
                visible: status === Image.Ready
            }
            Rectangle {
                objectName: "serverCardCodeTile"
                anchors.fill: parent
                radius: 8
                visible: flag.status !== Image.Ready
                color: Qt.rgba(0.898, 0.224, 0.208, 0.1)
                Label {
                    anchors.centerIn: parent
                    text: card.entry.countryCode || ""
                    textFormat: Text.PlainText
                    font.pixelSize: 11
                    font.bold: true
                    color: card.primary
                }
            }
        }

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 8
            RowLayout {
                id: titleRow
                Layout.fillWidth: true
                spacing: 8
                // The title's full width in its own font: an elided label reports no more than it shows.
                TextMetrics { id: titleMetrics; font: title.font; text: title.text }
                Label {
                    id: title
                    objectName: "serverCardTitle"
                    // The badge follows the title; a long title gives way to it.
                    Layout.fillWidth: true
                    Layout.maximumWidth: Math.ceil(titleMetrics.advanceWidth) + 2
                    text: card.entry.title || ""
                    textFormat: Text.PlainText
                    font.pixelSize: 16
                    font.bold: true
                    color: card.selected ? card.primary : card.onSurface
                    elide: Text.ElideRight
                    maximumLineCount: 1
                }
                Rectangle {
                    id: premiumBadge
                    visible: card.entry.isPremium === true
                    radius: 4
                    color: Theme.pillBackground("amber")
                    implicitWidth: badge.implicitWidth + 12
                    implicitHeight: badge.implicitHeight + 4
                    Label {
                        id: badge
                        anchors.centerIn: parent
                        text: card.chinese ? "高级" : "Premium"
                        textFormat: Text.PlainText
                        color: Theme.pillText("amber")
                        font.pixelSize: 11
                        font.bold: true
                    }
                }
                Item { Layout.fillWidth: true }
            }
            RowLayout {
                Layout.fillWidth: true
                spacing: 6
                Rectangle {
                    Layout.preferredWidth: 8
                    Layout.preferredHeight: 8
                    radius: 4
                    color: card.entry.isActive === false ? "#9E9E9E" : "#43A047"
                }
                Label {
                    Layout.fillWidth: true
                    text: card.entry.status || ""
                    textFormat: Text.PlainText
                    font.pixelSize: 12
                    color: Qt.rgba(card.onSurface.r, card.onSurface.g, card.onSurface.b, 0.6)
                    elide: Text.ElideRight
                    maximumLineCount: 1
                }
            }
        }

        MaterialIcon {
            visible: card.selected
            name: "check_circle"
            size: 24
            color: card.primary
        }
    }

    TapArea {
        objectName: "serverCardTapArea"
        name: card.entry.title || ""
        ringRadius: 12
        onTapped: card.tapped()
    }
}
