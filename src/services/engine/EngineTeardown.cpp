#include "services/engine/EngineTeardown.h"

#include "base/Async.h"
#include "base/Clock.h"
#include "platform/CommandRunner.h"
#include "services/engine/V2RayService.h"
#include "services/engine/network/RouteRemoval.h"
#include "services/engine/network/SystemProxy.h"
#include "services/engine/relay/HttpToSocksProxy.h"
#include "services/engine/relay/RateLimitingProxy.h"

#include <QTimer>

namespace {
using Log = std::function<void(const QString&)>;

// One clean-up step: its failure or time-out is logged and ends that step only.
QCoro::Task<void> bounded(QCoro::Task<void> step, Millis bound, QString failurePrefix, Log log)
{
    try {
        const bool finished = co_await Async::withTimeout(std::move(step), bound);
        if (!finished && !failurePrefix.isEmpty())
            log(failurePrefix + QStringLiteral("timed out after %1 ms").arg(bound.count()));
    } catch (const std::exception& error) {
        if (!failurePrefix.isEmpty())
            log(failurePrefix + QString::fromUtf8(error.what()));
    }
}

// The tree of a process that is still ours: once it has exited its id may belong to another
// program, which must never be killed.
QCoro::Task<void> killTree(std::shared_ptr<CommandRunner> runner, std::shared_ptr<LaunchedProcess> process, Millis bound)
{
    if (!process->isRunning())
        co_return;
    const QStringList args{QStringLiteral("/PID"), QString::number(process->pid()), QStringLiteral("/T"),
                           QStringLiteral("/F")};
    co_await runner->run(QStringLiteral("taskkill"), args, bound);
}

QCoro::Task<void> stopRelay(RateLimitingProxy& relay)
{
    co_await relay.stop();
}

QCoro::Task<void> stopHttpProxy(HttpToSocksProxy& proxy)
{
    co_await proxy.stop();
}

QCoro::Task<void> deleteServerRoute(std::shared_ptr<CommandRunner> runner, const TunRouting& routing, QString destination,
                                    QString gateway, Millis bound)
{
    co_await RouteRemoval::removeServerRoute(std::move(runner), routing.routeJournal(), destination, gateway, bound);
}
} // namespace

QCoro::Task<bool> V2RayService::EngineTeardown::run()
{
    V2RayService& engine = _engine;
    if (!engine._activity.beginDisconnect()) {
        engine._log(QStringLiteral("Disconnect already in progress, skipping duplicate call"));
        co_return false;
    }
    engine._log(QStringLiteral("Disconnecting V2Ray + tun2socks..."));
    engine._emitState(V2RayConnectionState::disconnecting);
    engine._activity.setDisconnectPending();

    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, &watchdog, [this] { onWatchdog(); });
    watchdog.start(engine._timings.watchdog);

    bool escaped = false;
    try {
        co_await steps();
    } catch (const std::exception& error) {
        escaped = true;
        engine._log("Error disconnecting V2Ray: " + QString::fromUtf8(error.what()));
    }
    watchdog.stop();
    if (escaped)
        Async::fireAndForget(engine._forceDisableSystemProxy());
    finish(escaped);
    co_return !escaped;
}

QCoro::Task<void> V2RayService::EngineTeardown::steps()
{
    V2RayService& engine = _engine;
    // A journal lost while connected gets this run's changes again first: what the undo below
    // cannot read back gone stays recorded for the next start.
    engine.recordInstalledForExit();
    engine._log(QStringLiteral("Stopping processes..."));
    // Held until the tree kills have run, so each id stays the one of our own process.
    std::vector<std::shared_ptr<LaunchedProcess>> noted;
    for (const auto& process : engine._processes.all())
        noted.push_back(process);
    _noted = noted;
    engine._processes.killAll();

    QList<qint64> notedIds;
    for (const auto& process : noted)
        notedIds << process->pid();
    std::vector<QCoro::Task<void>> cleanup = cleanupSteps(std::move(noted));
    const Millis overall = engine._timings.cleanupBound;
    const bool allDone = co_await Async::whenAll(std::move(cleanup), overall);
    // Ended now: a later start must not look for them (their ids may go to other programs).
    for (const qint64 pid : notedIds)
        engine._engineProcessJournal.forget(pid);
    if (!allDone) {
        engine._log(QStringLiteral("Disconnect cleanup timed out, forcing proxy disable and completing"));
        Async::fireAndForget(engine._forceDisableSystemProxy());
    }
    engine._log(QStringLiteral("V2Ray disconnected successfully"));
}

std::vector<QCoro::Task<void>> V2RayService::EngineTeardown::proxySteps()
{
    V2RayService& engine = _engine;
    const Log log = [&engine](const QString& message) { engine._log(message); };
    std::vector<QCoro::Task<void>> steps;
    steps.push_back(bounded(stopRelay(engine._rateLimitingProxy), engine._timings.relayStop,
                            QStringLiteral("Rate-limiting proxy stop error: "), log));
    steps.push_back(bounded(stopHttpProxy(engine._httpToSocksProxy), engine._timings.httpProxyStop,
                            QStringLiteral("HTTP-to-SOCKS proxy stop error: "), log));
    return steps;
}

std::vector<QCoro::Task<void>> V2RayService::EngineTeardown::cleanupSteps(std::vector<std::shared_ptr<LaunchedProcess>> noted)
{
    V2RayService& engine = _engine;
    const V2RayService::Timings& timings = engine._timings;
    const Log log = [&engine](const QString& message) { engine._log(message); };
    std::vector<QCoro::Task<void>> steps;
    for (const auto& process : noted)
        steps.push_back(bounded(killTree(engine._commandRunner, process, timings.treeKill), timings.treeKill + 200ms,
                                QString(), log));
    for (QCoro::Task<void>& proxy : proxySteps())
        steps.push_back(std::move(proxy));
    steps.push_back(bounded(engine._cleanupSystemProxyOnDisconnect(), timings.systemProxyStep,
                            QStringLiteral("Proxy cleanup error: "), log));
    engine._chinaRouting.clearFlags();
    if (engine._chinaRouting.installer())
        steps.push_back(bounded(engine._chinaRouting.abortAndRemove(), timings.chinaRoutesStep,
                                QStringLiteral("China routes cleanup error: "), log));
    if (!engine._chinaDnsBypass.chinaDnsRoutes().isEmpty())
        steps.push_back(bounded(engine._removeChinaDnsRoutes(), timings.chinaDnsRoutesStep,
                                QStringLiteral("China DNS routes cleanup error: "), log));
    if (engine._routingConfigured()) {
        steps.push_back(bounded(engine._restoreRouting(), timings.routingStep,
                                QStringLiteral("Routing restoration error: "), log));
    } else if (const std::optional<QString> route = engine._tunRouting.takeServerRoute()) {
        // A connect that failed before its routing step still added the server's host route.
        const std::optional<QString> gateway = engine._gateway();
        steps.push_back(bounded(deleteServerRoute(engine._commandRunner, engine._tunRouting, *route, gateway.value_or(QString()),
                                                  timings.routingStep),
                                timings.routingStep + 200ms, QStringLiteral("Routing restoration error: "), log));
    }
    engine._tunRouting.clearRoutingConfigured();
    return steps;
}

void V2RayService::EngineTeardown::onWatchdog()
{
    V2RayService& engine = _engine;
    if (!engine._activity.disconnectPending())
        return;
    engine._log(QStringLiteral("WATCHDOG: Disconnect cleanup taking >45s! Force completing..."));
    // This run's own children by their ids, those still running; then whatever the restore
    // journal still names (a child whose end was never confirmed), each by its id while it
    // runs the recorded executable. Never by image name: other programs ship the same files.
    for (const auto& process : _noted)
        Async::fireAndForget(killTree(engine._commandRunner, process, engine._timings.treeKill));
    Async::fireAndForget(engine.endRecordedProcesses());
    Async::fireAndForget(engine._forceDisableSystemProxy());
    engine._activity.endDisconnect();
    engine._tunRouting.clearRoutingConfigured();
    engine._systemProxy->setActive(false);
    engine._directConnection = false;
    engine._emitState(V2RayConnectionState::disconnected);
}

void V2RayService::EngineTeardown::finish(bool escaped)
{
    V2RayService& engine = _engine;
    // The engines have been ended: their configurations, with the server's credentials, go.
    engine._removeEngineConfigurations();
    engine._activity.endDisconnect();
    engine._lastDisconnectTime = Clock::current().now();
    engine._lastAttemptFailed = escaped;
    engine._tunRouting.clearRoutingConfigured();
    engine._systemProxy->setActive(false);
    engine._directConnection = false;
    engine._stopTrafficSimulation();
    engine._stopXrayHealthMonitor();
    engine._stopRxStallDetection();
    engine._currentServer.reset();
    engine._emitState(V2RayConnectionState::disconnected);
    engine._activity.completeDisconnect();
}
