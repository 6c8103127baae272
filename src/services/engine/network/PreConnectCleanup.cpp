/*
 * Gets the engine's local proxy ports ready for a connect and clears away what an earlier run left
 * behind. ensureLocalProxyPorts resets the shared port set and tests it, cleans up if a port is
 * taken, tests again, and finally tries to move the set. The clean-up stops the services and frees
 * the ports first, and goes on to engine processes, routes and flags only if leftovers are
 * reported or a port is still taken. Processes are ended by id, and the engine images only when
 * their path lies in the engine folder.
 */
#include "services/engine/network/PreConnectCleanup.h"

#include "base/Async.h"
#include "platform/windows/ProcessTable.h"
#include "services/engine/LocalPortSet.h"

#include <QDir>
#include <vector>

const QStringList PreConnectCleanup::ownComponentImages{QStringLiteral("xray.exe"), QStringLiteral("tun2socks.exe"),
                                                        QStringLiteral("quorvia.exe")};
const QStringList PreConnectCleanup::engineImages{QStringLiteral("xray.exe"), QStringLiteral("tun2socks.exe")};

namespace {

QString comparable(const QString& path)
{
    // Turns C:\App\..\App\Bin into c:/app/bin. Cleaning also drops a trailing slash, so liesIn can
    // add exactly one.
    return QDir::cleanPath(QString(path).replace(QLatin1Char('\\'), QLatin1Char('/'))).toLower();
}

QString idList(const QSet<qint64>& pids)
{
    // A QSet has no fixed order, so the ids are sorted to keep the log readable: 42 and 7 give "7,
    // 42".
    QList<qint64> sorted(pids.cbegin(), pids.cend());
    std::sort(sorted.begin(), sorted.end());
    QStringList texts;
    for (qint64 pid : sorted)
        texts << QString::number(pid);
    return texts.join(QStringLiteral(", "));
}

} // namespace

PreConnectCleanup::PreConnectCleanup(std::shared_ptr<CommandRunner> runner, Log log, qint64 ownPid)
    : _runner(std::move(runner)), _log(std::move(log)), _ownPid(ownPid)
{
}

bool PreConnectCleanup::liesIn(const QString& path, const QString& folder)
{
    // An unknown path or folder counts as outside, which makes both callers leave the process
    // alone.
    if (path.isEmpty() || folder.isEmpty())
        return false;
    // The added slash keeps sibling folders out: for C:\App, C:\App\xray.exe is inside but
    // C:\App2\xray.exe is not.
    const QString inside = comparable(folder) + QLatin1Char('/');
    return comparable(path).startsWith(inside);
}

// ---------------------------------------------------------------- the port set

QCoro::Task<bool> PreConnectCleanup::ensureLocalProxyPorts(Engine engine)
{
    // The clean-up steps read their ports through current() as well, so the reset below has to
    // come before them.
    LocalPortSet& ports = LocalPortSet::current();
    // A set moved by an earlier connect is given up at every connect.
    ports.resetToDefaults();
    if (co_await ports.areLocalProxyPortsFree())
        co_return true;
    _log(QStringLiteral("Local proxy ports in use — attempting cleanup of our own leftovers first..."));
    co_await forceCleanupBeforeConnect(engine);
    // The clean-up returns no result, so only a new test shows whether it helped.
    if (co_await ports.areLocalProxyPortsFree())
        co_return true;
    _log(QStringLiteral("Ports still held by third-party processes — relocating rather than aborting"));
    if (co_await ports.relocate(_log))
        co_return true;
    _log(QStringLiteral("ERROR: no usable local proxy ports available. Aborting connect."));
    co_return false;
}

// ---------------------------------------------------------------- the clean-up

QCoro::Task<void> PreConnectCleanup::forceCleanupBeforeConnect(Engine engine)
{
    _log(QStringLiteral("Force cleanup before new connection..."));
    // An exception in one step skips the steps after it and is only logged, so the connect goes
    // ahead anyway.
    try {
        co_await stopServices(engine.services);
        co_await tryFreeLocalProxyPorts(engine.engineFolder);
        // Tested afresh because the result of the step above tells how the kills went, not whether
        // the ports are free.
        const bool portsFree = co_await LocalPortSet::current().areLocalProxyPortsFree();
        // A callback that is not set counts as no leftovers; calling an empty std::function would
        // throw.
        const bool leftovers = engine.hasLeftovers && engine.hasLeftovers();
        if (!leftovers && portsFree) {
            _log(QStringLiteral("Force cleanup skipped (already clean)"));
            co_return;
        }
        // Has to come before forgetProcessesAndFlags, which drops the recorded processes without
        // ending them.
        co_await endEngineProcessesInFolder(engine.engineFolder);
        if (engine.cleanupLeftoverRoutes)
            co_await engine.cleanupLeftoverRoutes();
        if (engine.forgetProcessesAndFlags)
            engine.forgetProcessesAndFlags();
        co_await Async::sleep(_timings.cleanupSettlePause);
        _log(QStringLiteral("Force cleanup complete"));
    } catch (const std::exception& error) {
        _log(QStringLiteral("Force cleanup error (continuing anyway): ") + QString::fromUtf8(error.what()));
    }
}

// The list is taken by value, like the other coroutine parameters here, because a reference could
// dangle while the coroutine is suspended.
QCoro::Task<void> PreConnectCleanup::stopServices(QList<LocalService> services)
{
    for (const LocalService& service : services) {
        if (!service.isRunning || !service.isRunning() || !service.stop)
            continue;
        _log(service.stoppingLine);
        // Services stop one at a time. A service that hangs costs at most the bound, 500 ms by
        // default, and the loop then moves on.
        if (!co_await Async::withTimeout(service.stop(), _timings.serviceStopBound))
            _log(service.timedOutLine);
    }
}

QCoro::Task<void> PreConnectCleanup::endEngineProcessesInFolder(QString engineFolder)
{
    const ProcessTable table(_runner);
    const std::optional<QList<ProcessTable::ProcessPath>> running =
        co_await table.executablePaths(engineImages, _timings.processListTimeout);
    // Without paths there is no telling whose engines are running, so none is ended on its name
    // alone.
    if (!running) {
        _log(QStringLiteral("Could not list the engine processes; none ended"));
        co_return;
    }
    std::vector<QCoro::Task<void>> kills;
    for (const ProcessTable::ProcessPath& process : *running) {
        if (!liesIn(process.path, engineFolder))
            continue;
        _log(QStringLiteral("Ending leftover engine process: PID %1 (%2)").arg(process.pid).arg(process.path));
        // Errors are ignored: a process that is already gone is what was wanted.
        kills.push_back([](ProcessTable t, qint64 pid, Millis timeout) -> QCoro::Task<void> {
            // The values come in as parameters, which are copied into the coroutine; captures
            // would die with the temporary lambda while the kill is still running.
            co_await t.kill(pid, false, timeout);
        }(table, process.pid, _timings.leftoverKillTimeout));
    }
    // The kills are already under way together, so several leftovers take about as long as the
    // slowest one.
    co_await Async::whenAll(std::move(kills));
}

// ---------------------------------------------------------------- port holders

QCoro::Task<bool> PreConnectCleanup::tryFreeLocalProxyPorts(QString engineFolder)
{
    const LocalPortSet& ports = LocalPortSet::current();
    // Stays true when no port has a holder. One holder left alone makes it false, but the
    // remaining ids and ports are still handled.
    bool allKilled = true;
    for (int port : {ports.socksPort(), ports.httpPort(), ports.rateLimitPort(), ports.rateLimitHttpPort()}) {
        const QSet<qint64> pids = co_await getListeningPidsOnPort(port);
        if (pids.isEmpty())
            continue;
        _log(QStringLiteral("Detected port %1 in use by PID(s): %2").arg(port).arg(idList(pids)));
        QList<qint64> sorted(pids.cbegin(), pids.cend());
        std::sort(sorted.begin(), sorted.end());
        for (qint64 pid : sorted)
            if (!co_await tryKillPidIfOwnedByVpnComponents(pid, engineFolder))
                allKilled = false;
    }
    // Gives the system a moment to release the ports before the caller tests them again.
    co_await Async::sleep(_timings.portSettlePause);
    co_return allKilled;
}

QCoro::Task<QSet<qint64>> PreConnectCleanup::getListeningPidsOnPort(int port)
{
    co_return co_await ProcessTable(_runner).listeningPids(port, _timings.netstatTimeout);
}

QCoro::Task<std::optional<QString>> PreConnectCleanup::getImageNameForPid(qint64 pid)
{
    co_return co_await ProcessTable(_runner).imageName(pid, _timings.tasklistTimeout);
}

QCoro::Task<std::optional<QString>> PreConnectCleanup::executablePathOf(qint64 pid, QString image)
{
    // Matching both image and id also rules out an id that has meanwhile passed to a program of
    // another name.
    const QStringList images{image};
    const std::optional<QList<ProcessTable::ProcessPath>> running =
        co_await ProcessTable(_runner).executablePaths(images, _timings.processListTimeout);
    if (running)
        for (const ProcessTable::ProcessPath& process : *running)
            if (process.pid == pid)
                co_return process.path;
    co_return std::nullopt;
}

QCoro::Task<bool> PreConnectCleanup::tryKillPidIfOwnedByVpnComponents(qint64 pid, QString engineFolder)
{
    // True here means nothing needs ending. The test also keeps the application from ending
    // itself, since its own image may be in the list below.
    if (pid < 1 || pid == _ownPid)
        co_return true;
    const std::optional<QString> image = co_await getImageNameForPid(pid);
    const QString name = image.value_or(QString()).toLower();
    if (name.isEmpty())
        co_return false;
    bool own = ownComponentImages.contains(name);
    // Engine images need a second proof. An xray.exe in another folder, or one whose path cannot
    // be read, turns own back to false.
    if (own && engineImages.contains(name)) {
        const std::optional<QString> path = co_await executablePathOf(pid, name);
        own = path && liesIn(*path, engineFolder);
        if (!own)
            _log(QStringLiteral("PID %1 (%2) does not run from the engine folder (%3)")
                     .arg(pid)
                     .arg(name, path ? *path : QStringLiteral("path unknown")));
    }
    if (!own) {
        _log(QStringLiteral("Port conflict: PID %1 (%2) is using a required local port; not killing automatically")
                 .arg(pid)
                 .arg(name));
        co_return false;
    }
    _log(QStringLiteral("Killing process holding local proxy port: PID %1 (%2)").arg(pid).arg(name));
    const CommandResult result = co_await ProcessTable(_runner).kill(pid, true, _timings.killTimeout);
    // True means the kill command started and finished in time; the exit code is not considered.
    co_return !result.timedOut && !result.failedToStart;
}
