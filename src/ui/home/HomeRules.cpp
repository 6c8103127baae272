/*
 * Works out the home tab's layout, adapter banner, status card and refresh notice purely from the
 * arguments, with no state kept between calls. HomeController gathers the values, calls these
 * functions and hands the results to the view.
 */
#include "ui/home/HomeRules.h"

namespace {

QString homeRulesPick(bool chinese, const char* english, const char* chineseText)
{
    return chinese ? QString::fromUtf8(chineseText) : QString::fromUtf8(english);
}

} // namespace

bool HomeRules::twoColumns(double width, double height)
{
    // For example, 700 by 600 gives two columns for being wider than high, 900 by 1200 for passing
    // 800, and 700 by 900 gives one.
    return width > 800 || width > height;
}

HomeRules::Banner HomeRules::adapterBanner(const QStringList& adapters, const QString& errorMessage, bool chinese)
{
    Banner banner;
    // Without a conflicting adapter there is no banner, even when an error message is present.
    if (adapters.isEmpty())
        return banner;
    banner.visible = true;
    // Only the presence of an error matters here; its text is not shown in the banner.
    banner.title = errorMessage.isEmpty()
                       ? homeRulesPick(chinese, "Another VPN adapter detected", "检测到其他VPN网卡")
                       : homeRulesPick(chinese, "Connection failed — possibly caused by another VPN adapter",
                                       "连接失败，可能由其他VPN网卡导致");
    banner.body = adapters.join(chinese ? QStringLiteral("、") : QStringLiteral(", ")) + "\n" +
                  homeRulesPick(chinese,
                                "These can leave the tunnel without traffic or bypass it. Close/uninstall that VPN "
                                "software or disable the adapter in Network Connections.",
                                "这类网卡可能导致连接后无法上网或流量未走VPN。请关闭/卸载对应VPN软件，或在“网络连接”中禁用该网卡。");
    return banner;
}

HomeRules::StatusCard HomeRules::statusCard(const VpnViewState& state, bool chinese)
{
    StatusCard card;
    // Tested before warmedUp, so that flag has no effect without a connection. The card keeps its
    // default protection, exposed.
    if (!state.isConnected()) {
        card.accent = "neutral";
        card.title = homeRulesPick(chinese, "You are exposed", "您未受保护");
        return card;
    }
    card.showsSpeeds = true;
    if (!state.warmedUp) {
        card.protection = Protection::warmingUp;
        card.accent = "amber";
        card.title = homeRulesPick(chinese, "Warming Up...", "正在预热...");
        card.note = homeRulesPick(chinese, "Tunnel stabilising — full speed in ~30s", "隧道正在稳定，约30秒后达到全速");
        return card;
    }
    card.protection = Protection::protected_;
    card.accent = "green";
    card.filledShield = true;
    card.title = homeRulesPick(chinese, "You are protected", "您已受保护");
    return card;
}

HomeRules::Notice HomeRules::forcedRefreshNotice(int serverCount)
{
    // A list of 0 or 1 servers counts as a failed refresh; from 2 on, the notice reports the
    // number.
    if (serverCount <= 1)
        return {QStringLiteral("刷新失败，请检查网络"), QStringLiteral("warning")};
    return {QStringLiteral("已刷新: ") + QString::number(serverCount) + QStringLiteral(" 个服务器"), QStringLiteral("success")};
}
