/*
 * Keeps the file paths derived from one engine folder and a shared hold on up to three children.
 * setBinDir has to run before a path or launch request is asked for, since these are built from
 * what it stored. The setters fill the child slots, all() takes a snapshot of them, and killAll
 * and forgetAll empty them with and without ending the processes.
 */
#include "services/engine/EngineProcesses.h"

#include "services/engine/LocalPortSet.h"

#include <QDir>

void EngineProcesses::setBinDir(const QString& binDir)
{
    _binDir = binDir;
    const QDir bin(binDir);
    _xrayPath = bin.filePath("xray.exe");
    _hysteriaPath = bin.filePath("hysteria.exe");
    _tun2socksPath = bin.filePath("tun2socks.exe");
    _configPath = bin.filePath(xrayConfigName);
}

// Built from the folder on each call. Before setBinDir it gives a path relative to the working
// directory, not an empty one as pathFor does.
QString EngineProcesses::hysteriaConfigPath() const
{
    return QDir(_binDir).filePath(hysteriaConfigName);
}

QStringList EngineProcesses::configurationPaths(const QString& binDir)
{
    const QDir bin(binDir);
    return {bin.filePath(xrayConfigName), bin.filePath(hysteriaConfigName)};
}

QString EngineProcesses::pathFor(Kind kind) const
{
    switch (kind) {
    case Kind::xray:
        return _xrayPath;
    case Kind::hysteria:
        return _hysteriaPath;
    case Kind::tun2socks:
        return _tun2socksPath;
    }
    return {};
}

QString EngineProcesses::configurationPathFor(Kind kind) const
{
    switch (kind) {
    case Kind::xray:
        return _configPath;
    case Kind::hysteria:
        return hysteriaConfigPath();
    case Kind::tun2socks:
        break;
    }
    return {};
}

QString EngineProcesses::assetPathFor(Kind kind)
{
    switch (kind) {
    case Kind::xray:
        return "assets/xray_bin/xray.exe";
    case Kind::hysteria:
        return "assets/xray_bin/hysteria.exe";
    case Kind::tun2socks:
        return "assets/xray_bin/tun2socks.exe";
    }
    return {};
}

LaunchRequest EngineProcesses::xrayLaunch() const
{
    return EngineCommandLines::xray(_xrayPath, _configPath, _binDir);
}

LaunchRequest EngineProcesses::hysteriaLaunch(bool firstStart) const
{
    return EngineCommandLines::hysteria(_hysteriaPath, hysteriaConfigPath(), _binDir, firstStart);
}

LaunchRequest EngineProcesses::tun2socksLaunch(int upstreamPort, const EngineCommandLines::Tun2socksOptions& options) const
{
    return EngineCommandLines::tun2socks(_tun2socksPath, _binDir, upstreamPort, options);
}

QList<std::shared_ptr<LaunchedProcess>> EngineProcesses::all() const
{
    QList<std::shared_ptr<LaunchedProcess>> held;
    // The copies share ownership, so a caller that takes this list before killAll can still read
    // each child's id afterwards, as the disconnect does.
    for (const auto& process : {_proxyClient, _tun2socks, _splitTunnel})
        if (process)
            held << process;
    return held;
}

QList<qint64> EngineProcesses::runningIds() const
{
    QList<qint64> pids;
    for (const auto& process : all())
        if (process->isRunning() && process->pid() > 0)
            pids << process->pid();
    return pids;
}

void EngineProcesses::killAll()
{
    // Pointers to the members, so that the reset empties the slots themselves and not copies of
    // them.
    for (auto* process : {&_tun2socks, &_proxyClient, &_splitTunnel}) {
        if (*process)
            (*process)->kill();
        process->reset();
    }
}

void EngineProcesses::forgetAll()
{
    // Only the child slots are emptied: the stored arguments, the error tail and the restarting
    // flag stay as they are.
    _proxyClient.reset();
    _tun2socks.reset();
    _splitTunnel.reset();
}

void EngineProcesses::appendProxyClientStderr(const QString& line)
{
    _stderrTail << line;
    // With a limit of 15, the sixteenth line pushes out the first, so the tail holds the latest
    // lines in order.
    while (_stderrTail.size() > stderrTailSize)
        _stderrTail.removeFirst();
}

QCoro::Task<bool> EngineProcesses::waitForListening(int port, std::optional<Millis> timeout, Log log) const
{
    LocalPortSet& ports = LocalPortSet::current();
    // Without a timeout of its own the wait takes listenWait. A newly started proxy client must be
    // recorded with setProxyClient before this call, or the wait watches the previous one.
    co_return co_await ports.waitForTcpPortListening(port, timeout.value_or(ports.timings().listenWait), _proxyClient,
                                                     std::move(log));
}
