import QtQuick
import QtQuick.Layouts
import QtQuick.Controls.Material
import Quorvia.State 1.0
import Quorvia.Shell 1.0
import "../widgets"

// The plans to upgrade to, from the backend: a spinner while they load, the failure with
// Retry, "No plans available." or one card per plan. A tapped card closes the dialog with
// {plan}, "Say Later" with "say_later", Esc without a choice (taken as "Say Later"); a click
// outside does nothing. Enter presses the focused button, else "Say Later".
ScreenDialog {
    id: dialog
    objectName: "UpgradePlanDialog"
    readonly property var l10n: AppState.appLocalizations
    readonly property bool chinese: LocalizedText.pick(l10n, "en", "zh") === "zh"
    readonly property bool dark: Material.theme === Material.Dark
    width: Math.min(600, parent ? parent.width - 48 : 600)
    height: Math.min(implicitHeight, parent ? parent.height * 0.8 : implicitHeight)
    defaultButton: sayLater
    // Closed without a choice, as "Say Later" is.
    closesOnEscape: true

    background: Rectangle {
        radius: 16
        color: dialog.dark ? "#2b2930" : "white"
    }

    UpgradePlanModel {
        id: plans
        objectName: "upgradePlanModel"
        appState: AppState
        languageCode: dialog.chinese ? "zh" : "en"
        Component.onCompleted: load()
    }

    function cardColour(name) {
        return name === "blue" ? "#1E88E5" : "#8E24AA"
    }

    contentItem: Flickable {
        id: planScroll
        objectName: "upgradePlanContent"
        clip: true
        contentHeight: content.implicitHeight
        implicitHeight: content.implicitHeight
        boundsBehavior: Flickable.StopAtBounds
        // Shown whenever the content is taller, so the parts below the fold are not missed, and
        // gone at once when it fits again (as needed, it would linger through its fade-out).
        ScrollBar.vertical: ScrollBar {
            policy: ScrollBar.AlwaysOn
            visible: planScroll.contentHeight > planScroll.height
        }

        ColumnLayout {
            id: content
            // Room for the scroll bar beside the cards.
            width: parent.width - 14
            spacing: 16

            Label {
                Layout.fillWidth: true
                text: dialog.chinese ? "时间已用完" : "Time Limit Reached"
                textFormat: Text.PlainText
                font.pixelSize: 22
                font.bold: true
                wrapMode: Text.Wrap
            }
            Label {
                Layout.fillWidth: true
                text: dialog.chinese ? "您已用完今天的免费VPN时间。升级您的计划以无限制地继续使用VPN。"
                                     : "You have used up your free VPN time for today. Upgrade your plan to continue using VPN without limits."
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
            }

            BusyIndicator {
                objectName: "upgradePlanSpinner"
                visible: plans.state === "loading"
                running: visible
                Layout.alignment: Qt.AlignHCenter
            }

            ColumnLayout {
                objectName: "upgradePlanFailure"
                visible: plans.state === "failed"
                Layout.fillWidth: true
                spacing: 12
                Label {
                    Layout.fillWidth: true
                    horizontalAlignment: Text.AlignHCenter
                    text: dialog.chinese ? "加载套餐失败，请稍后重试。" : "Failed to load plans, please try again later."
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                }
                RaisedButton {
                    objectName: "upgradePlanRetry"
                    Layout.alignment: Qt.AlignHCenter
                    text: dialog.chinese ? "重试" : "Retry"
                    onClicked: plans.load()
                }
            }

            Label {
                objectName: "upgradePlanEmpty"
                visible: plans.state === "empty"
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                text: dialog.chinese ? "暂无可用套餐。" : "No plans available."
                textFormat: Text.PlainText
            }

            Repeater {
                model: plans.state === "listing" ? plans.cards : []
                delegate: Rectangle {
                    id: card
                    required property var modelData
                    required property int index
                    readonly property color tint: dialog.cardColour(modelData.colour)
                    objectName: "upgradePlanCard_" + index
                    Layout.fillWidth: true
                    implicitHeight: cardColumn.implicitHeight + 32
                    radius: 12
                    border.width: 2
                    border.color: tint
                    color: Qt.rgba(tint.r, tint.g, tint.b, 0.06)

                    ColumnLayout {
                        id: cardColumn
                        anchors.fill: parent
                        anchors.margins: 16
                        spacing: 8
                        RowLayout {
                            spacing: 8
                            Label {
                                text: card.modelData.name
                                textFormat: Text.PlainText
                                font.bold: true
                                font.pixelSize: 17
                                color: card.tint
                            }
                            Rectangle {
                                objectName: "upgradePlanBadge"
                                visible: card.modelData.bestChoice
                                radius: 8
                                // The card's colour in the shade its white text reads on.
                                color: Theme.pillBackground(card.modelData.colour)
                                implicitWidth: badgeText.implicitWidth + 12
                                implicitHeight: badgeText.implicitHeight + 4
                                Text {
                                    id: badgeText
                                    anchors.centerIn: parent
                                    text: card.modelData.badge
                                    textFormat: Text.PlainText
                                    color: Theme.pillText(card.modelData.colour)
                                    font.pixelSize: 11
                                    font.bold: true
                                }
                            }
                        }
                        Label {
                            visible: card.modelData.description !== ""
                            Layout.fillWidth: true
                            text: card.modelData.description
                            textFormat: Text.PlainText
                            wrapMode: Text.Wrap
                            color: Material.hintTextColor
                        }
                        Repeater {
                            model: card.modelData.features
                            delegate: RowLayout {
                                required property string modelData
                                Layout.fillWidth: true
                                spacing: 8
                                MaterialIcon { name: "check_circle"; size: 18; color: card.tint }
                                Label {
                                    Layout.fillWidth: true
                                    text: modelData
                                    textFormat: Text.PlainText
                                    wrapMode: Text.Wrap
                                }
                            }
                        }
                        Label {
                            objectName: "upgradePlanPrice"
                            text: card.modelData.price
                            textFormat: Text.PlainText
                            font.bold: true
                            font.pixelSize: 16
                            color: card.tint
                        }
                    }
                    TapArea {
                        name: card.modelData.name
                        ringRadius: 12
                        onTapped: dialog.finish(plans.choice(card.index))
                    }
                    Accessible.role: Accessible.Button
                    Accessible.name: modelData.name
                }
            }

            Button {
                id: sayLater
                objectName: "upgradePlanSayLater"
                Layout.fillWidth: true
                flat: true
                text: dialog.chinese ? "稍后再说" : "Say Later"
                onClicked: {
                    console.log("Say Later clicked")
                    dialog.finish("say_later")
                }
            }
        }
    }
}
