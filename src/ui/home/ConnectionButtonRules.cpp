/*
 * Holds the button's rules as functions of the values passed in, with no state of their own.
 * Appearance first reduces the VPN state to one row and then fills in that row's colour, icon and
 * texts, while tap decides separately from the same state. The two test conditions in different
 * orders, so a change to one needs a check of the other.
 */
#include "ui/home/ConnectionButtonRules.h"

namespace {

QString connectionButtonPick(bool chinese, const char* english, const char* chineseText)
{
    return chinese ? QString::fromUtf8(chineseText) : QString::fromUtf8(english);
}

} // namespace

ConnectionButtonRules::Row ConnectionButtonRules::row(const VpnViewState& state)
{
    // Comes first, so until initialization is done the status, error and cooldown have no effect
    // on the row.
    if (!state.initialized)
        return Row::initializing;
    switch (state.status) {
    case VpnStatus::connecting:
        return Row::connecting;
    case VpnStatus::disconnecting:
        return Row::disconnecting;
    case VpnStatus::connected:
        return state.warmedUp ? Row::connected : Row::warmingUp;
    default:
        break;
    }
    // Reached for the disconnected and error statuses alike; the message decides, so an error
    // status without one shows as idle or cooling down. With both a message and a cooldown, the
    // failed row wins.
    if (!state.errorMessage.isEmpty())
        return Row::failed;
    if (state.inCooldown)
        return Row::coolingDown;
    return Row::idle;
}

ConnectionButtonRules::Appearance ConnectionButtonRules::appearance(const VpnViewState& state, bool zh, bool zhLocale)
{
    Appearance a;
    a.row = row(state);
    switch (a.row) {
    case Row::initializing:
        a.color = "grey";
        a.icon = "hourglass_empty";
        a.title = connectionButtonPick(zh, "Initializing...", "正在初始化...");
        break;
    case Row::connecting:
        a.color = "orange";
        a.spinner = true;
        a.title = connectionButtonPick(zh, "Connecting...", "正在连接...");
        break;
    case Row::disconnecting:
        a.color = "orange";
        a.spinner = true;
        a.title = connectionButtonPick(zh, "Disconnecting...", "正在断开连接...");
        break;
    case Row::warmingUp:
        a.color = "amber";
        a.icon = "shield";
        a.title = connectionButtonPick(zh, "Warming Up", "预热中");
        a.subtitle = connectionButtonPick(zh, "(tap to stop)", "（点击停止）");
        break;
    case Row::connected:
        a.color = "green";
        a.icon = "stop";
        a.title = connectionButtonPick(zh, "Disconnect", "断开连接");
        break;
    case Row::failed:
        a.color = "red";
        a.opacity = 0.8;
        a.icon = "error_outline";
        a.title = connectionButtonPick(zh, "Connection Failed", "连接失败");
        a.subtitle = connectionButtonPick(zh, "Tap to Retry", "点击重试");
        break;
    case Row::coolingDown:
        a.color = "grey";
        a.opacity = 0.6;
        a.icon = "schedule";
        // This row takes its language from the locale flag, as the cooldown notice does, and not
        // from the localization flag used by the other rows.
        a.title = connectionButtonPick(zhLocale, "Releasing...", "释放中...");
        a.subtitle = connectionButtonPick(zhLocale, "Wait", "请等待");
        break;
    case Row::idle:
        a.color = "red";
        a.icon = "power_settings_new";
        a.title = connectionButtonPick(zh, "Connect", "连接");
        break;
    }
    return a;
}

ConnectionButtonRules::Tap ConnectionButtonRules::tap(const VpnViewState& state)
{
    if (!state.initialized || state.isTransient())
        return Tap::ignore;
    // Tested before the connection and the server, so during a cooldown a tap gives only the
    // notice, even when the row shown is the failed one.
    if (state.inCooldown)
        return Tap::cooldownNotice;
    if (state.isConnected())
        return Tap::disconnect;
    // Comes after the connected test, so a running connection can be stopped with no server
    // selected.
    if (!state.selectedServer)
        return Tap::noServerNotice;
    return Tap::connect;
}

bool ConnectionButtonRules::pulseRuns(VpnStatus status)
{
    // Depends on the status alone: while connecting the pulse runs without scaling, and once
    // connected it does both, even during warm-up.
    return status == VpnStatus::connecting || status == VpnStatus::connected;
}

bool ConnectionButtonRules::pulseScales(VpnStatus status)
{
    return status == VpnStatus::connected;
}

QString ConnectionButtonRules::cooldownNotice(bool chineseLocale)
{
    return connectionButtonPick(chineseLocale, "VPN is releasing resources. Please wait 5 seconds before reconnecting.",
                                "VPN 正在释放资源，请等待 5 秒后再连接");
}

QString ConnectionButtonRules::noServerNotice(bool chinese)
{
    return connectionButtonPick(chinese, "No Server Selected", "未选择服务器");
}
