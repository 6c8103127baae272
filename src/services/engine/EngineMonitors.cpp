#include "services/engine/EngineMonitors.h"

#include "base/Async.h"
#include "services/engine/EngineOutputReaders.h"
#include "services/engine/V2RayService.h"

#include <QTimer>

namespace {
// A periodic timer of the engine's; the check runs as its own task, so a slow one never
// holds the timer up.
QTimer* periodic(Millis interval, std::function<void()> onTick)
{
    auto* timer = new QTimer();
    timer->setInterval(interval);
    QObject::connect(timer, &QTimer::timeout, timer, std::move(onTick));
    timer->start();
    return timer;
}

void stopTimer(QTimer*& timer)
{
    if (!timer)
        return;
    timer->stop();
    timer->deleteLater();
    timer = nullptr;
}
} // namespace

void EngineMonitors::raiseTotals(V2RayService& engine, const ConnectionStats& stats)
{
    engine._lastBytesIn = std::max(engine._lastBytesIn, stats.value(QStringLiteral("bytesIn")));
    engine._lastBytesOut = std::max(engine._lastBytesOut, stats.value(QStringLiteral("bytesOut")));
}

void EngineMonitors::startHealth(V2RayService& engine)
{
    stopHealth(engine);
    engine._xrayHealthTimer = periodic(engine._timings.healthInterval, [&engine] { Async::fireAndForget(healthCheck(engine)); });
}

void EngineMonitors::stopHealth(V2RayService& engine)
{
    stopTimer(engine._xrayHealthTimer);
}

QCoro::Task<void> EngineMonitors::healthCheck(V2RayService& engine)
{
    try {
        const std::shared_ptr<LaunchedProcess> client = engine._proxyClientProcess;
        if (!engine._isConnected || !client || engine._proxyClientRestarting)
            co_return;
        const int probeMs = int(engine._timings.healthExitProbe.count());
        const bool exited = co_await client->waitForExit(probeMs);
        if (!exited || !engine._isConnected || engine._proxyClientProcess != client || engine._proxyClientRestarting)
            co_return;
        engine._log(QStringLiteral("⚠ Xray process died unexpectedly (exit code: %1), triggering error state").arg(client->exitCode()));
        engine._isConnected = false;
        stopHealth(engine);
        engine._emitState(V2RayConnectionState::error);
    } catch (const std::exception& error) {
        engine._log("Xray health check error: " + QString::fromUtf8(error.what()));
    }
}

void EngineMonitors::startTraffic(V2RayService& engine)
{
    stopTraffic(engine);
    engine._lastBytesIn = engine._lastBytesOut = 0;
    engine._speedBaseBytesIn = engine._speedBaseBytesOut = 0;
    engine._downloadSpeed = engine._uploadSpeed = 0;
    engine._lastStatsTime.reset();
    engine._trafficSimulationTimer =
        periodic(engine._timings.trafficInterval, [&engine] { Async::fireAndForget(trafficSample(engine)); });
}

void EngineMonitors::stopTraffic(V2RayService& engine)
{
    stopTimer(engine._trafficSimulationTimer);
}

QCoro::Task<void> EngineMonitors::trafficSample(V2RayService& engine)
{
    if (!engine._isConnected)
        co_return;
    try {
        const ConnectionStats stats = co_await engine.getConnectionStats();
        raiseTotals(engine, stats);
    } catch (...) {
    }
}

void EngineMonitors::startRxStall(V2RayService& engine)
{
    stopRxStall(engine);
    engine._rxStallCycles = 0;
    engine._rxStallBytesIn = engine._lastBytesIn;
    engine._rxStallBytesOut = engine._lastBytesOut;
    engine._rxStallTimer = periodic(engine._timings.rxStallInterval, [&engine] { Async::fireAndForget(rxStallCheck(engine)); });
}

void EngineMonitors::stopRxStall(V2RayService& engine)
{
    stopTimer(engine._rxStallTimer);
}

QCoro::Task<void> EngineMonitors::rxStallCheck(V2RayService& engine)
{
    if (!engine._isConnected)
        co_return;
    bool restart = false;
    try {
        const ConnectionStats stats = co_await engine.getConnectionStats();
        if (!engine._isConnected || !engine._rxStallTimer)
            co_return;
        raiseTotals(engine, stats);
        const qint64 bytesIn = stats.value(QStringLiteral("bytesIn"));
        const qint64 bytesOut = stats.value(QStringLiteral("bytesOut"));
        const qint64 deltaIn = bytesIn - engine._rxStallBytesIn;
        const qint64 deltaOut = bytesOut - engine._rxStallBytesOut;
        engine._rxStallBytesIn = bytesIn;
        engine._rxStallBytesOut = bytesOut;
        if (!(deltaIn == 0 && deltaOut > 0)) {
            engine._rxStallCycles = 0;
            co_return;
        }
        ++engine._rxStallCycles;
        engine._log(QStringLiteral("[RX-Stall] Download stalled while upload active (cycle %1/%2)")
                        .arg(engine._rxStallCycles)
                        .arg(stallCyclesBeforeRecovery));
        if (engine._rxStallCycles < stallCyclesBeforeRecovery)
            co_return;
        ++engine._rxStallRecoveries;
        engine._log(QStringLiteral("[RX-Stall] Hysteria 2 stall recovery #%1/%2")
                        .arg(engine._rxStallRecoveries)
                        .arg(stallRecoveriesBeforeError));
        if (engine._rxStallRecoveries >= stallRecoveriesBeforeError) {
            engine._log(QStringLiteral("[RX-Stall] Downloads keep stalling after a client restart; giving up with an error"));
            engine._rxStallRecoveries = 0;
            engine._rxStallCycles = 0;
            stopRxStall(engine);
            engine._isConnected = false;
            engine._emitState(V2RayConnectionState::error);
            co_return;
        }
        engine._log(QStringLiteral("[RX-Stall] Restarting proxy client for fresh UDP flow..."));
        engine._rxStallCycles = 0;
        restart = true;
    } catch (const std::exception& error) {
        engine._log("[RX-Stall] Check error: " + QString::fromUtf8(error.what()));
    }
    if (restart)
        co_await engine._restartProxyClient();
}

QCoro::Task<void> EngineMonitors::restartProxyClient(V2RayService& engine)
{
    const std::shared_ptr<LaunchedProcess> old = engine._proxyClientProcess;
    if (!old)
        co_return;
    // The health check must not take the client's planned end for a crash.
    engine._proxyClientRestarting = true;
    try {
        old->kill();
        const int exitWaitMs = int(engine._timings.restartExitWait.count());
        co_await old->waitForExit(exitWaitMs);
        co_await Async::sleep(engine._timings.restartPause);
        // A disconnect during the pause owns the teardown; the client stays down.
        if (engine._proxyClientProcess != old)
            co_return;
        const bool hysteria = engine._currentServer && engine._currentServer->isHysteria2();
        LaunchRequest request = engine._hysteriaLaunchSpec(false);
        request.args = engine._proxyClientArgs;
        if (!hysteria)
            request = engine._xrayLaunchSpec();
        const V2RayService::Engine kind = hysteria ? V2RayService::Engine::hysteria : V2RayService::Engine::xray;
        const LaunchResult started = co_await engine._startEngine(kind, std::move(request));
        if (!started.process)
            throw std::runtime_error(started.error.toStdString());
        if (engine._proxyClientProcess != old) {
            started.process->kill();
            co_return;
        }
        engine._proxyClientProcess = started.process;
        EngineOutputReaders::attachProxyClient(engine, started.process);
        engine._log(QStringLiteral("[RX-Stall] Proxy client restarted with PID: %1").arg(started.process->pid()));
    } catch (const std::exception& error) {
        engine._log("[RX-Stall] Restart failed: " + QString::fromUtf8(error.what()));
    }
    engine._proxyClientRestarting = false;
}
