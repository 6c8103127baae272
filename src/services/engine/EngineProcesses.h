#pragma once

#include "base/Timings.h"
#include "services/engine/EngineCommandLines.h"

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

class LaunchedProcess;

// The running engine's children and the files they start from: the proxy client (Xray core or
// the Hysteria 2 client, with the arguments of its last start and the tail of its standard
// error), tun2socks and the split-tunnel helper, and the engine folder with each engine's
// path. Whoever starts or ends a child records it here; nothing else keeps one.
class EngineProcesses
{
public:
    enum class Kind { xray, hysteria, tun2socks };
    using Log = std::function<void(const QString&)>;

    // The engines' configurations in the engine folder; they hold the server's credentials.
    static constexpr auto xrayConfigName = "config.json";
    static constexpr auto hysteriaConfigName = "hysteria_client.yaml";
    static QStringList configurationPaths(const QString& binDir);

    // Lines of the proxy client's standard error kept for the report of a failed start.
    static constexpr int stderrTailSize = 15;

    // Where the engines live from now on: the folder and each file in it.
    void setBinDir(const QString& binDir);
    const QString& binDir() const { return _binDir; }
    const QString& xrayPath() const { return _xrayPath; }
    const QString& hysteriaPath() const { return _hysteriaPath; }
    const QString& tun2socksPath() const { return _tun2socksPath; }
    const QString& configPath() const { return _configPath; }
    QString hysteriaConfigPath() const;
    // The configuration the engine reads at its start; empty for tun2socks, which takes none.
    QString configurationPathFor(Kind kind) const;
    // The installed file of an engine (empty before the folder is known) and its bundled asset.
    QString pathFor(Kind kind) const;
    static QString assetPathFor(Kind kind);

    LaunchRequest xrayLaunch() const;
    LaunchRequest hysteriaLaunch(bool firstStart) const;
    LaunchRequest tun2socksLaunch(int upstreamPort, const EngineCommandLines::Tun2socksOptions& options) const;

    const std::shared_ptr<LaunchedProcess>& proxyClient() const { return _proxyClient; }
    const std::shared_ptr<LaunchedProcess>& tun2socks() const { return _tun2socks; }
    const std::shared_ptr<LaunchedProcess>& splitTunnel() const { return _splitTunnel; }
    void setProxyClient(std::shared_ptr<LaunchedProcess> process) { _proxyClient = std::move(process); }
    void setTun2socks(std::shared_ptr<LaunchedProcess> process) { _tun2socks = std::move(process); }
    void setSplitTunnel(std::shared_ptr<LaunchedProcess> process) { _splitTunnel = std::move(process); }

    // The children held, the proxy client first.
    QList<std::shared_ptr<LaunchedProcess>> all() const;
    bool holdsAny() const { return _proxyClient || _tun2socks || _splitTunnel; }
    // The ids of the children still running.
    QList<qint64> runningIds() const;
    // Kills every child (tun2socks first, so its adapter goes before its upstream) and forgets them.
    void killAll();
    // Forgets the children without ending them (the pre-connect clean-up has ended them by image).
    void forgetAll();

    // The Hysteria 2 client's arguments of its first start, which a restart reuses.
    const QStringList& proxyClientArgs() const { return _proxyClientArgs; }
    void setProxyClientArgs(QStringList args) { _proxyClientArgs = std::move(args); }

    const QStringList& proxyClientStderrTail() const { return _stderrTail; }
    void appendProxyClientStderr(const QString& line);
    void clearProxyClientStderr() { _stderrTail.clear(); }

    // A planned restart of the proxy client is under way: its end is no crash.
    bool proxyClientRestarting() const { return _proxyClientRestarting; }
    void setProxyClientRestarting(bool restarting) { _proxyClientRestarting = restarting; }

    // Waits until a local port listens, giving up early when the proxy client has exited.
    [[nodiscard]] QCoro::Task<bool> waitForListening(int port, std::optional<Millis> timeout, Log log) const;

private:
    QString _binDir;
    QString _xrayPath;
    QString _hysteriaPath;
    QString _tun2socksPath;
    QString _configPath;
    std::shared_ptr<LaunchedProcess> _proxyClient;
    std::shared_ptr<LaunchedProcess> _tun2socks;
    std::shared_ptr<LaunchedProcess> _splitTunnel;
    QStringList _proxyClientArgs;
    QStringList _stderrTail;
    bool _proxyClientRestarting = false;
};
