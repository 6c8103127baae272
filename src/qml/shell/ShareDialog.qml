import QtQuick
import QtQuick.Layouts
import QtQuick.Controls.Material
import QtQuick.Templates as T
import Quorvia.State 1.0
import Quorvia.Shell 1.0
import "../widgets"

// The drawer's "Share": the site address as QR code, download links and share text.
Dialog {
    id: dialog
    objectName: "ShareDialog"
    readonly property var l10n: AppState.appLocalizations
    function tr(en, zh) { return LocalizedText.pick(l10n, en, zh) }
    modal: true
    T.Overlay.modal: Rectangle { color: Theme.scrimColor }
    // Centred in the window above the band a notice takes at its bottom, so that the dialog's
    // notices cover none of it; its content scrolls when the rest is too low for it.
    readonly property real noticeBand: ApplicationWindow.window ? ApplicationWindow.window.noticeBand : 0
    readonly property real freeHeight: (parent ? parent.height : 600) - noticeBand - 16
    x: parent ? Math.round((parent.width - width) / 2) : 0
    y: Math.max(8, Math.round((freeHeight - implicitHeight) / 2))
    width: Math.min(parent ? parent.width - 32 : 400, 400)
    padding: 20
    background: Rectangle { radius: 16; color: dialog.Material.backgroundColor }

    ShareDialogController {
        id: share
        objectName: "shareController"
        languageCode: LocalizedText.pick(dialog.l10n, "en", "zh")
        // The bar can outlive the dialog: the controller is the action's owner, so a tap after
        // the dialog went does nothing.
        onSnackBar: (message, kind, durationMs, actionText, actionFolder) =>
            dialog.ApplicationWindow.window.showActionSnackBar(message, kind, durationMs, actionText,
                actionFolder === "" ? null : () => share.openFolder(actionFolder), share)
    }
    onOpened: share.reopen()
    onClosed: share.close()

    contentItem: Flickable {
        implicitHeight: Math.max(0, Math.min(column.implicitHeight, 560, dialog.freeHeight - 8 - dialog.topPadding - dialog.bottomPadding))
        contentHeight: column.implicitHeight
        clip: true
        ColumnLayout {
            id: column
            width: parent.width
            spacing: 10

            // The 216-point white square that a save stores at three pixels per point.
            Rectangle {
                objectName: "qrCode"
                Layout.alignment: Qt.AlignHCenter
                width: 216; height: 216
                color: "white"
                border.color: "#1F000000"
                Canvas {
                    anchors.fill: parent
                    visible: share.qrModules.length > 0
                    onPaint: {
                        const ctx = getContext("2d")
                        ctx.fillStyle = "white"
                        ctx.fillRect(0, 0, width, height)
                        const rows = share.qrModules
                        const side = 180 / rows.length
                        ctx.fillStyle = "black"
                        for (let y = 0; y < rows.length; ++y)
                            for (let x = 0; x < rows[y].length; ++x)
                                if (rows[y][x] === "1")
                                    ctx.fillRect(18 + x * side, 18 + y * side, side + 0.5, side + 0.5)
                    }
                }
                Label {
                    anchors.centerIn: parent
                    visible: share.qrModules.length === 0
                    text: "Unable to generate QR code"
                    textFormat: Text.PlainText
                    color: "black"
                }
            }
            Button {
                id: saveButton
                objectName: "saveQrButton"
                flat: true
                Layout.alignment: Qt.AlignHCenter
                enabled: !share.isSaving
                text: dialog.tr("Save QR Code", "保存二维码")
                onClicked: share.saveQrCode()
                contentItem: RowLayout {
                    spacing: 8
                    Item {
                        implicitWidth: 20
                        implicitHeight: 20
                        MaterialIcon { anchors.centerIn: parent; visible: !share.isSaving; name: "save"; size: 20; color: Material.accent }
                        BusyIndicator { anchors.fill: parent; visible: share.isSaving; running: visible; padding: 0 }
                    }
                    Label { text: saveButton.text; textFormat: Text.PlainText; color: Material.accent; font.bold: true }
                }
            }
            Label {
                text: "Quorvia"
                textFormat: Text.PlainText
                font.pixelSize: 22
                font.bold: true
                color: Material.accent
                Layout.alignment: Qt.AlignHCenter
            }
            Label {
                text: dialog.tr("Scan QR code to download the app", "扫描二维码下载应用")
                textFormat: Text.PlainText
                opacity: 0.6
                horizontalAlignment: Text.AlignHCenter
                Layout.fillWidth: true
            }
            Repeater {
                model: [{ icon: "android", tint: "#43A047", label: "Android" },
                        { icon: "desktop_windows", tint: Material.accent, label: "Windows" }]
                delegate: TapDelegate {
                    required property var modelData
                    Layout.fillWidth: true
                    Accessible.name: modelData.label
                    onClicked: share.launchUrl()
                    contentItem: RowLayout {
                        MaterialIcon { name: modelData.icon; size: 22; color: modelData.tint }
                        // As wide as the longer platform name, so that both addresses start in one column.
                        Label {
                            id: platformLabel
                            text: modelData.label + ": "
                            textFormat: Text.PlainText
                            Layout.preferredWidth: Math.max(implicitWidth, platformLabelWidth.advanceWidth)
                            TextMetrics { id: platformLabelWidth; font: platformLabel.font; text: "Windows: " }
                        }
                        // The whole address: cut in its middle when too long, in full on hover.
                        Label {
                            objectName: "downloadAddress"
                            text: share.siteAddress
                            textFormat: Text.PlainText
                            elide: Text.ElideMiddle
                            Layout.fillWidth: true
                            ToolTip.visible: addressHover.hovered && truncated
                            ToolTip.text: share.siteAddress
                            HoverHandler { id: addressHover }
                        }
                        MaterialIcon { name: "open_in_new"; size: 16; opacity: 0.6 }
                    }
                }
            }
            RowLayout {
                objectName: "shareButtons"
                Layout.fillWidth: true
                OutlinedButton {
                    objectName: "copyLinkButton"
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    iconName: "content_copy"
                    text: dialog.tr("Copy Link", "复制链接")
                    onClicked: share.copyLink()
                }
                RaisedButton {
                    objectName: "shareButton"
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    iconName: "share"
                    text: dialog.tr("Share", "分享")
                    onClicked: share.shareApp()
                }
            }
            Button {
                flat: true
                Layout.alignment: Qt.AlignHCenter
                text: dialog.tr("Close", "关闭")
                onClicked: dialog.close()
            }
        }
    }
}
