/*
 * Maps the tunnel service's connect error codes, and two failures of the controller itself, to the
 * text the user reads. Three codes return their text at once; the two about a tunnel that came up
 * but did not carry the traffic may get a line on other VPN adapters added. A code not listed here
 * yields nothing, which forConnectError turns into a general sentence.
 */
#include "providers/vpn/VpnErrorTexts.h"

namespace {

QString adapterLine(const QStringList& adapters)
{
    return QStringLiteral("\n检测到其他VPN网卡：") + adapters.join(QStringLiteral("、")) +
           QStringLiteral("。请关闭/卸载该VPN软件或禁用此网卡后重试。");
}

} // namespace

QString VpnErrorTexts::forConnectError(const std::optional<QString>& code, const QStringList& conflictingAdapters)
{
    return forKnownConnectError(code, conflictingAdapters).value_or(QStringLiteral("Connection failed."));
}

std::optional<QString> VpnErrorTexts::forKnownConnectError(const std::optional<QString>& code, const QStringList& conflictingAdapters)
{
    // A missing code becomes an empty string, matches no branch and so ends in nothing, just like
    // an unknown code.
    const QString value = code.value_or(QString());
    QString text;
    if (value == QLatin1String("antivirus_blocking"))
        return QStringLiteral("杀毒软件/安全卫士阻止了VPN虚拟网卡创建，请将Quorvia添加到杀毒软件白名单后重试。");
    // The system proxy was left as it was: the connection would have carried nothing.
    if (value == QLatin1String("system_proxy_not_recorded"))
        return QStringLiteral("无法记录您当前的系统代理设置，因此未做任何更改，连接已取消。请确认磁盘有空间且应用数据文件夹可写入后重试。\n"
                              "Your current system proxy settings could not be recorded, so nothing was changed and the "
                              "connection was cancelled. Make sure the disk has space and the app's data folder can be "
                              "written, then try again.");
    if (value == QLatin1String("system_proxy_not_restorable"))
        return QStringLiteral("您的系统代理设置中有无法原样恢复的值（过长，或含有无法写回的字符），因此未做任何更改，连接已取消。\n"
                              "Your system proxy settings hold a value that could not be put back exactly (too long, or "
                              "with a character that cannot be written back), so nothing was changed and the connection "
                              "was cancelled.");
    if (value == QLatin1String("tunnel_no_traffic"))
        text = QStringLiteral("连接已建立但无法传输数据，可能该节点已被封锁。请更换其他节点后重试。");
    else if (value == QLatin1String("tunnel_bypassed"))
        text = QStringLiteral("流量未经过VPN节点，连接已断开以保护您的隐私。请重新连接或更换节点。");
    else
        return std::nullopt;
    // Only the two tunnel codes get this far, so the adapter hint never follows the antivirus or
    // system proxy texts. With adapters A and B the added line lists them as A、B; with none the
    // text stays as it is.
    if (!conflictingAdapters.isEmpty())
        text += adapterLine(conflictingAdapters);
    return text;
}

QString VpnErrorTexts::noReachableServer()
{
    return QStringLiteral("所有服务器当前不可达，请稍后重试");
}

QString VpnErrorTexts::reconnectBreaker()
{
    return QStringLiteral("自动重连多次失败，已停止重试。请检查网络后手动重新连接。\n"
                          "Auto-reconnect failed repeatedly. Please check your network and reconnect manually.");
}
