import QtQuick
import QtQuick.Layouts
import QtQuick.Controls.Material
import QtQuick.Templates as T
import Quorvia.State 1.0
import "../widgets"

// The notice that servers cannot be switched seamlessly; a click outside does not close it.
// It opens with its button focused, so Enter and Space answer it at once.
ScreenDialog {
    id: notice
    objectName: "ServerSwitchingNotice"
    signal acknowledged(bool doNotNotifyAgain)
    readonly property var l10n: AppState.appLocalizations
    // Over the window, not over the main screen: the screen it belongs to moves aside (and
    // stays there, hidden) while a page is pushed over it, and the notice may open again then.
    parent: T.Overlay.overlay
    width: Math.min(520, parent ? parent.width - 48 : 520)
    initialFocus: understood
    defaultButton: understood
    // Whole in the frame its scrim first shows in: the main screen's first frames after a
    // sign-in are slow to come, and a fade from nothing left the screen dimmed and empty
    // through them.
    enter: null
    onAboutToShow: doNotNotify.checked = false

    // The title, the text, the box and the button share the dialog's 24 px edge.
    header: Label {
        padding: 24
        bottomPadding: 0
        text: LocalizedText.pick(notice.l10n, "Important Notice", "重要提示")
        textFormat: Text.PlainText
        font.bold: true
        font.pixelSize: 18
    }
    contentItem: ColumnLayout {
        spacing: 12
        Label {
            Layout.fillWidth: true
            wrapMode: Text.Wrap
            textFormat: Text.PlainText
            text: LocalizedText.pick(notice.l10n,
                "To prevent user data leakage, this product does not support seamless switching between servers.\n\nBefore switching servers, please click \"Disconnect\" from the current server first, then select another server and click \"Connect\" again.",
                "为防止用户数据泄露，本产品暂不支持服务器间无缝切换。\n\n每次更换服务器前，请先点击\"断开\"当前服务器，选择其他服务器后，重新点击\"连接\"。")
        }
        CheckBox {
            id: doNotNotify
            objectName: "doNotNotifyAgain"
            leftPadding: 0
            text: LocalizedText.pick(notice.l10n, "Do not notify again", "不再提示")
        }
    }
    footer: DialogButtonBox {
        leftPadding: 24
        rightPadding: 24
        topPadding: 8
        bottomPadding: 16
        RaisedButton {
            id: understood
            objectName: "noticeUnderstood"
            text: LocalizedText.pick(notice.l10n, "I Understand", "我知道了")
            onClicked: notice.acknowledged(doNotNotify.checked)
        }
    }
}
