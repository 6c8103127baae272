import QtQuick
import QtQuick.Layouts
import QtQuick.Controls.Material
import Quorvia.State 1.0
import Quorvia.Shell 1.0
import "../widgets"

// Tab 2: the current plan, the plans for sale in a three-column grid, and the selected
// card's Purchase, which opens the checkout page.
Page {
    id: page
    objectName: "SubscriptionFragment"
    readonly property var l10n: AppState.appLocalizations
    function tr(english, chinese) { return LocalizedText.pick(l10n, english, chinese) }

    SubscriptionCatalogController {
        id: catalog
        objectName: "subscriptionCatalog"
        appState: AppState
    }
    Component.onCompleted: catalog.start()
    // The sandbox's steps, which hand their arguments as variants.
    function select(index) { catalog.selectPlan(index) }
    function buy(index) { catalog.purchase(index) }

    // Entry: fade in and slide up from 0.2 of the height over 800 ms.
    opacity: 0
    property real slide: 0.2
    ParallelAnimation {
        running: true
        NumberAnimation { target: page; property: "opacity"; from: 0; to: 1; duration: 800; easing.type: Easing.OutQuad }
        NumberAnimation { target: page; property: "slide"; from: 0.2; to: 0; duration: 800; easing.type: Easing.OutCubic }
    }

    Flickable {
        id: scroller
        objectName: "subscriptionScroll"
        anchors.fill: parent
        anchors.topMargin: page.slide * page.height
        contentHeight: column.implicitHeight + 48
        clip: true
        ScrollBar.vertical: ScrollBar {}

        ColumnLayout {
            id: column
            x: 24
            y: 24
            width: scroller.width - 48
            spacing: 16

            // The current plan; nothing without a signed-in user.
            Card {
                id: currentCard
                objectName: "currentPlanCard"
                visible: catalog.currentPlan.visible === true
                readonly property bool premium: catalog.currentPlan.premium === true
                tint: premium ? Qt.lighter(Material.primary, Material.theme === Material.Dark ? 0.6 : 1.75) : Theme.cardColor
                Material.elevation: 4
                Layout.fillWidth: true
                ColumnLayout {
                    anchors.left: parent.left
                    anchors.right: parent.right
                    spacing: 8
                    RowLayout {
                        Layout.fillWidth: true
                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 4
                            Label {
                                text: catalog.currentPlan.label || ""
                                textFormat: Text.PlainText
                                opacity: 0.8
                            }
                            Label {
                                objectName: "currentPlanName"
                                text: catalog.currentPlan.name || ""
                                textFormat: Text.PlainText
                                font.pixelSize: 22
                                font.bold: true
                                elide: Text.ElideRight
                                Layout.fillWidth: true
                            }
                        }
                        MaterialIcon {
                            name: currentCard.premium ? "star" : "shield"
                            size: 48
                            color: currentCard.premium ? Material.primary : "#9E9E9E"
                        }
                    }
                    Rectangle {
                        visible: (catalog.currentPlan.expiry || "") !== ""
                        radius: 12
                        color: Material.theme === Material.Dark ? "#33FFFFFF" : "#14000000"
                        implicitWidth: expiryRow.implicitWidth + 20
                        implicitHeight: expiryRow.implicitHeight + 10
                        RowLayout {
                            id: expiryRow
                            anchors.centerIn: parent
                            spacing: 6
                            MaterialIcon { name: "schedule"; size: 16; color: Material.foreground }
                            Label {
                                objectName: "currentPlanExpiry"
                                text: catalog.currentPlan.expiry || ""
                                textFormat: Text.PlainText
                                font.bold: true
                            }
                        }
                    }
                }
            }

            Label {
                text: page.tr("Subscription", "订阅")
                textFormat: Text.PlainText
                font.pixelSize: 24
                font.bold: true
            }

            BusyIndicator {
                objectName: "subscriptionLoading"
                visible: catalog.isLoading
                running: visible
                Layout.alignment: Qt.AlignHCenter
            }

            Card {
                objectName: "subscriptionError"
                visible: !catalog.isLoading && catalog.errorMessage !== ""
                Layout.fillWidth: true
                ColumnLayout {
                    anchors.left: parent.left
                    anchors.right: parent.right
                    spacing: 12
                    MaterialIcon { name: "error"; size: 40; color: "#E53935"; Layout.alignment: Qt.AlignHCenter }
                    Label {
                        text: catalog.errorMessage
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        horizontalAlignment: Text.AlignHCenter
                        Layout.fillWidth: true
                    }
                    CustomButton {
                        objectName: "subscriptionRetry"
                        text: page.tr("Retry", "重试")
                        action: () => catalog.load()
                        Layout.alignment: Qt.AlignHCenter
                    }
                }
            }

            Card {
                objectName: "subscriptionEmpty"
                visible: !catalog.isLoading && catalog.errorMessage === "" && catalog.cards.length === 0
                Layout.fillWidth: true
                RowLayout {
                    anchors.left: parent.left
                    anchors.right: parent.right
                    spacing: 12
                    MaterialIcon { name: "info"; size: 28; color: "#9E9E9E" }
                    Label {
                        text: "No subscription plans available at the moment."
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        Layout.fillWidth: true
                    }
                }
            }

            // Three columns at every width, 12 px apart; every cell as high as the tallest card's
            // content (with its purchase button), so the cards of a row line up without a tall
            // empty foot.
            Grid {
                id: grid
                objectName: "planGrid"
                visible: !catalog.isLoading && catalog.errorMessage === "" && catalog.cards.length > 0
                columns: 3
                rowSpacing: 12
                columnSpacing: 12
                Layout.fillWidth: true
                Layout.preferredHeight: implicitHeight
                readonly property real cellWidth: (column.width - 2 * columnSpacing) / 3
                readonly property real cellHeight: {
                    let tallest = 0
                    for (let i = 0; i < cards.count; ++i) {
                        const card = cards.itemAt(i)
                        if (card)
                            tallest = Math.max(tallest, card.contentHeight)
                    }
                    return tallest
                }

                Repeater {
                    id: cards
                    model: catalog.cards
                    delegate: Rectangle {
                        id: planCard
                        required property var modelData
                        required property int index
                        objectName: "planCard" + index
                        readonly property bool selected: modelData.selected === true
                        // The button's room counts on every card, so a move of the selection keeps the rows still.
                        readonly property real contentHeight: body.implicitHeight + body.anchors.topMargin + body.anchors.bottomMargin
                                                              + (purchase.visible ? 0 : purchase.height + body.spacing)
                        width: grid.cellWidth
                        height: grid.cellHeight
                        radius: 16
                        color: selected ? Qt.rgba(Material.primary.r, Material.primary.g, Material.primary.b, 0.05) : Theme.cardColor
                        border.width: selected ? 2 : 1
                        border.color: selected ? Material.primary
                                               : Qt.rgba(Material.foreground.r, Material.foreground.g, Material.foreground.b, 0.3)
                        Behavior on border.width { NumberAnimation { duration: 200 } }
                        Behavior on color { ColorAnimation { duration: 200 } }

                        TapArea {
                            objectName: "planCardTapArea"
                            name: planCard.modelData.name
                            ringRadius: 16
                            onTapped: catalog.selectPlan(planCard.index)
                        }

                        Rectangle {
                            visible: planCard.modelData.popular === true
                            anchors.top: parent.top
                            anchors.right: parent.right
                            width: popularLabel.implicitWidth + 20
                            height: popularLabel.implicitHeight + 8
                            color: Material.primary
                            radius: 8
                            Label {
                                id: popularLabel
                                anchors.centerIn: parent
                                text: page.tr("POPULAR", "热门")
                                textFormat: Text.PlainText
                                color: "white"
                                font.bold: true
                                font.pixelSize: 11
                            }
                        }

                        ColumnLayout {
                            id: body
                            anchors.fill: parent
                            anchors.margins: 16
                            anchors.topMargin: 24
                            spacing: 8
                            RowLayout {
                                Layout.fillWidth: true
                                ColumnLayout {
                                    Layout.fillWidth: true
                                    spacing: 4
                                    Label {
                                        text: planCard.modelData.name
                                        textFormat: Text.PlainText
                                        font.pixelSize: 18
                                        font.bold: true
                                        elide: Text.ElideRight
                                        Layout.fillWidth: true
                                    }
                                    Flow {
                                        Layout.fillWidth: true
                                        spacing: 8
                                        Label {
                                            visible: planCard.modelData.originalPrice !== ""
                                            text: planCard.modelData.originalPrice
                                            textFormat: Text.PlainText
                                            font.strikeout: true
                                            opacity: 0.55
                                        }
                                        Label {
                                            text: planCard.modelData.price
                                            textFormat: Text.PlainText
                                            font.pixelSize: 24
                                            font.bold: true
                                            color: Material.primary
                                        }
                                        Label {
                                            visible: planCard.modelData.duration !== ""
                                            text: planCard.modelData.duration
                                            textFormat: Text.PlainText
                                            opacity: 0.7
                                        }
                                    }
                                    Rectangle {
                                        visible: planCard.modelData.saving !== ""
                                        radius: 10
                                        color: Theme.pillBackground("green")
                                        implicitWidth: savingLabel.implicitWidth + 14
                                        implicitHeight: savingLabel.implicitHeight + 6
                                        Label {
                                            id: savingLabel
                                            anchors.centerIn: parent
                                            text: planCard.modelData.saving
                                            textFormat: Text.PlainText
                                            color: Theme.pillText("green")
                                            font.bold: true
                                            font.pixelSize: 12
                                        }
                                    }
                                }
                                RadioButton {
                                    objectName: "planRadio" + planCard.index
                                    checked: planCard.selected
                                    onClicked: catalog.selectPlan(planCard.index)
                                    Layout.alignment: Qt.AlignTop
                                }
                            }
                            Rectangle { height: 1; color: Material.dividerColor; Layout.fillWidth: true }
                            Repeater {
                                model: planCard.modelData.features
                                delegate: RowLayout {
                                    id: featureRow
                                    required property string modelData
                                    Layout.fillWidth: true
                                    spacing: 6
                                    MaterialIcon { name: "check"; size: 16; color: Material.primary }
                                    Label {
                                        text: featureRow.modelData
                                        textFormat: Text.PlainText
                                        elide: Text.ElideRight
                                        Layout.fillWidth: true
                                    }
                                }
                            }
                            Item { Layout.fillHeight: true }
                            CustomButton {
                                id: purchase
                                objectName: "purchaseButton"
                                visible: planCard.selected
                                text: page.tr("Purchase", "购买")
                                action: () => catalog.purchase(planCard.index)
                            }
                        }
                    }
                }
            }
        }
    }
}
