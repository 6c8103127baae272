/*
 * Brings up a tunnel through one of two built-in servers. Each candidate is tested with a TCP
 * connect in list order, and the first that answers is handed to the VpnProvider; if that
 * connection fails, the other candidate is not tried. The result is inverted compared with a bool:
 * nullopt means nothing to report, a text is the message for the failure.
 */
#include "providers/vpn/TempVpnConnector.h"

#include "BuildConfig.h"
#include "logging/StartupLog.h"
#include "providers/servers/TcpPing.h"
#include "providers/vpn/VpnProvider.h"

#include <QPointer>

TempVpnConnector::BuiltInServers TempVpnConnector::BuiltInServers::fromBuildConfig()
{
    return {.firstHost = QString::fromUtf8(BuildConfig::preLoginHost1),
            .firstSni = QString::fromUtf8(BuildConfig::preLoginSni1),
            .secondHost = QString::fromUtf8(BuildConfig::preLoginHost2),
            .secondSni = QString::fromUtf8(BuildConfig::preLoginSni2),
            .vlessId = QString::fromUtf8(BuildConfig::preLoginVlessId),
            .publicKey = QString::fromUtf8(BuildConfig::preLoginPublicKey),
            .shortId = QString::fromUtf8(BuildConfig::preLoginShortId)};
}

// The built-in servers' addresses belong to the build configuration and stay out of the log.
QString TempVpnConnector::candidateLabel(int index)
{
    // Index 0 gives "built-in #1".
    return QStringLiteral("built-in #%1").arg(index + 1);
}

// Returned when no candidate passed the TCP test, so before any tunnel attempt.
QString TempVpnConnector::noServerReachableText()
{
    return QStringLiteral("无法连接到登录服务器，请检查网络后重试");
}

// Also the answer when the controller is deleted while connect() is waiting.
QString TempVpnConnector::connectFailedText()
{
    return QStringLiteral("连接失败，请稍后重试");
}

// Both candidates share id, name, port and keys and differ only in host and SNI, so code that
// compares ids cannot tell them apart; the log relies on candidateLabel() for that.
Server TempVpnConnector::_japan1(const QString& host, const QString& sni, const BuiltInServers& servers)
{
    return Server{.id = QStringLiteral("50"),
                  .name = QStringLiteral("Japan1"),
                  .location = QStringLiteral("Japan, Japan"),
                  .countryCode = QStringLiteral("JP"),
                  .city = QStringLiteral("Japan"),
                  .country = QStringLiteral("Japan"),
                  .host = host,
                  .port = servers.port,
                  .protocol = QStringLiteral("tcp"),
                  .isActive = true,
                  .isPremium = false,
                  .vpnType = QStringLiteral("vless"),
                  .vlessUuid = servers.vlessId,
                  .vlessPublicKey = servers.publicKey,
                  .vlessShortId = servers.shortId,
                  .vlessSni = sni,
                  .vlessFlow = QStringLiteral("xtls-rprx-vision"),
                  .nameCn = QStringLiteral("日本(普通)"),
                  .defaultSpeedLimit = 20,
                  .reducedSpeedLimit = 10,
                  .speedLimitThresholdGb = 250};
}

QList<Server> TempVpnConnector::candidates(const BuiltInServers& servers)
{
    return {_japan1(servers.firstHost, servers.firstSni, servers), _japan1(servers.secondHost, servers.secondSni, servers)};
}

QCoro::Task<bool> TempVpnConnector::_reachable(Server server, Millis timeout)
{
    const QString host = server.host;
    const int milliseconds = co_await TcpPing::measure(host, int(server.port), timeout);
    // measure() answers -1 on failure, and 0 is a valid time for a connection opened within a
    // millisecond, hence >= 0.
    co_return milliseconds >= 0;
}

QCoro::Task<std::optional<QString>> TempVpnConnector::connect(VpnProvider* controller)
{
    return connect(controller, BuiltInServers::fromBuildConfig(), Timings());
}

QCoro::Task<std::optional<QString>> TempVpnConnector::connect(VpnProvider* controller, BuiltInServers servers,
                                                              Timings timings)
{
    // The controller may be deleted during the waits below, so the guard is tested again after
    // them before it is used.
    QPointer<VpnProvider> guard(controller);
    // A null controller or a tunnel already up ends here with nullopt, and no server is contacted.
    if (!guard || guard->connection().status() == VpnStatus::connected)
        co_return std::nullopt;
    std::optional<Server> chosen;
    QString chosenLabel;
    const QList<Server> builtIn = candidates(servers);
    // One after the other: the second candidate is contacted only if the first fails, so the
    // search can take up to two reachTimeout periods.
    for (qsizetype i = 0; i < builtIn.size(); ++i) {
        const Server& candidate = builtIn.at(i);
        const QString label = candidateLabel(int(i));
        const bool reachable = co_await _reachable(candidate, timings.reachTimeout);
        if (reachable) {
            // Copied out, because the loop's reference ends with the iteration.
            chosen = candidate;
            chosenLabel = label;
            break;
        }
        StartupLog::write(QStringLiteral("[TempVPN] %1 %2:%3 unreachable").arg(candidate.name, label).arg(candidate.port));
    }
    if (!chosen) {
        StartupLog::write(QStringLiteral("[TempVPN] ✗ No pre-login server reachable"));
        co_return noServerReachableText();
    }
    if (!guard)
        co_return connectFailedText();
    StartupLog::write(QStringLiteral("[TempVPN] Connecting to %1 (%2)").arg(chosen->name, chosenLabel));
    co_await guard->connect(*chosen);
    if (!guard)
        co_return connectFailedText();
    // The awaited connect() is not asked for a result; the controller's status decides whether it
    // worked.
    if (guard->connection().status() != VpnStatus::connected) {
        const std::optional<QString>& error = guard->errorMessage();
        StartupLog::write(QStringLiteral("[TempVPN] ✗ Connect failed: ") + error.value_or(QStringLiteral("unknown")));
        // The general text comes first, with the controller's own error on a second line if there
        // is one.
        const QString text = error ? connectFailedText() + '\n' + *error : connectFailedText();
        co_return text;
    }
    StartupLog::write(QStringLiteral("[TempVPN] ✓ Connected"));
    co_return std::nullopt;
}
