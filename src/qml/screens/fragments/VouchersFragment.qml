import QtQuick
import QtQuick.Controls.Material
import Quorvia.State 1.0
import "../../widgets"

// Stand-in of this tab until its screen arrives.
StandInFragment {
    objectName: "VouchersFragment"
    readonly property var l10n: AppState.appLocalizations
    icon: "local_offer"
    title: LocalizedText.pick(l10n, "Vouchers", "代金券")
    note: LocalizedText.pick(l10n, "This page is coming soon.", "此页面即将推出。")
}
