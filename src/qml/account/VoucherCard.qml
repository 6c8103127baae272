import QtQuick
import QtQuick.Layouts
import QtQuick.Controls.Material
import Quorvia.State 1.0
import "../widgets"

// One voucher (a VoucherCardFormat card): the accent stripe, the type tile, the code and
// description, the value badge, the status row and the copy button, enabled in every state.
Item {
    id: card
    // VoucherCardFormat::cardOf
    property var voucher: ({})
    property string copyLabel: "Copy Code"
    signal copy()

    readonly property var palette: ({ blue: "#1E88E5", green: "#43A047", orange: "#FB8C00", purple: "#8E24AA",
                                      blueGrey: "#607D8B", red: "#E53935", grey: "#9E9E9E" })
    readonly property bool active: voucher.state === "active"
    readonly property color accent: active ? palette[voucher.typeColor] || palette.blueGrey : palette.grey
    // The value badge: the accent's hue in the shade its text reads on.
    readonly property string badgeTint: active ? (palette[voucher.typeColor] ? voucher.typeColor : "blueGrey") : "grey"
    readonly property color statusColor: voucher.statusColor === "green" ? palette.green
                                         : (voucher.statusColor === "red" ? palette.red : Material.hintTextColor)
    readonly property color borderColor: voucher.state === "expired" ? palette.red : (active ? accent : palette.grey)

    implicitHeight: face.implicitHeight

    Card {
        id: face
        anchors.fill: parent
        padding: 0
        Material.elevation: card.active ? 2 : 0
        tint: card.voucher.state === "expired" ? Qt.rgba(0.62, 0.62, 0.62, 0.05) : Theme.cardColor
        contentItem: body
    }
    Rectangle {
        anchors.fill: parent
        radius: 16
        color: "transparent"
        border.width: 1
        border.color: Qt.rgba(card.borderColor.r, card.borderColor.g, card.borderColor.b, 0.3)
    }

    ColumnLayout {
        id: body
        spacing: 0
        // The stripe: the upper edge of a rounded rectangle, so that it follows the card's corners.
        Item {
            Layout.fillWidth: true
            implicitHeight: 6
            clip: true
            Rectangle { width: parent.width; height: 32; radius: 16; color: card.accent }
        }
        RowLayout {
            Layout.fillWidth: true
            Layout.margins: 16
            spacing: 12
            Rectangle {
                implicitWidth: 48
                implicitHeight: 48
                radius: 12
                color: Qt.rgba(card.accent.r, card.accent.g, card.accent.b, 0.1)
                MaterialIcon { anchors.centerIn: parent; name: card.voucher.typeIcon || "local_offer"; size: 26; color: card.accent }
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 4
                Label {
                    objectName: "voucherCode"
                    Layout.fillWidth: true
                    text: card.voucher.code || ""
                    textFormat: Text.PlainText
                    font.family: "monospace"
                    font.bold: true
                    font.pixelSize: 18
                    font.letterSpacing: 1
                    elide: Text.ElideRight
                    color: card.active ? Material.foreground : Material.hintTextColor
                }
                Label {
                    Layout.fillWidth: true
                    visible: (card.voucher.description || "") !== ""
                    text: card.voucher.description || ""
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    maximumLineCount: 2
                    elide: Text.ElideRight
                    color: Material.hintTextColor
                }
            }
            Rectangle {
                implicitWidth: valueLabel.implicitWidth + 20
                implicitHeight: valueLabel.implicitHeight + 10
                radius: 8
                color: Theme.pillBackground(card.badgeTint)
                Label {
                    id: valueLabel
                    objectName: "voucherValue"
                    anchors.centerIn: parent
                    text: card.voucher.valueText || ""
                    textFormat: Text.PlainText
                    color: Theme.pillText(card.badgeTint)
                    font.bold: true
                }
            }
        }
        Rectangle { Layout.fillWidth: true; Layout.leftMargin: 16; Layout.rightMargin: 16; height: 1; color: Material.dividerColor }
        RowLayout {
            Layout.fillWidth: true
            Layout.margins: 12
            Layout.leftMargin: 16
            spacing: 6
            MaterialIcon { name: card.voucher.statusIcon || "schedule"; size: 16; color: card.statusColor }
            Label {
                objectName: "voucherStatus"
                Layout.fillWidth: true
                text: (card.voucher.statusLabel || "") + ": <b>" + (card.voucher.statusValue || "") + "</b>"
                textFormat: Text.StyledText
                color: card.statusColor
                elide: Text.ElideRight
            }
            Button {
                objectName: "voucherCopy"
                flat: true
                text: card.copyLabel
                font.capitalization: Font.MixedCase
                Material.foreground: card.accent
                background: Rectangle {
                    implicitHeight: 36
                    radius: 8
                    color: "transparent"
                    border.width: 1
                    border.color: Qt.rgba(card.accent.r, card.accent.g, card.accent.b, 0.5)
                }
                onClicked: card.copy()
            }
        }
    }
}
