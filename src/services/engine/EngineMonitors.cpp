/*
 * Runs three periodic checks on a live connection: whether the proxy client has exited, how much
 * traffic has passed, and whether downloads stall while uploads go on. Each tick starts a
 * coroutine that asks the host for its state, and the checks test that state again after waiting
 * wherever they act on the connection. Traffic and stall checks feed the same meter. A dead client
 * or repeated stalls end in the host's lost callback, a single stall in a client restart.
 */
#include "services/engine/EngineMonitors.h"

#include "base/Async.h"
#include "platform/ProcessLauncher.h"
#include "services/engine/EngineProcesses.h"
#include "services/engine/SpeedMeter.h"

#include <QTimer>

namespace {
// A periodic timer of the engine's; the check runs as its own task, so a slow one never
// holds the timer up.
QTimer* engineMonitorsPeriodic(Millis interval, std::function<void()> onTick)
{
    // The timer has no parent, so engineMonitorsStop has to free it.
    auto* timer = new QTimer();
    timer->setInterval(interval);
    QObject::connect(timer, &QTimer::timeout, timer, std::move(onTick));
    timer->start();
    return timer;
}

void engineMonitorsStop(QTimer*& timer)
{
    if (!timer)
        return;
    timer->stop();
    // Deletion is deferred because a stop can be reached from the timer's own tick; clearing the
    // pointer makes a second stop harmless.
    timer->deleteLater();
    timer = nullptr;
}
} // namespace

EngineMonitors::EngineMonitors(Host host, EngineProcesses& processes, SpeedMeter& meter)
    : _host(std::move(host)), _processes(processes), _meter(meter)
{
}

EngineMonitors::~EngineMonitors()
{
    stopAll();
}

void EngineMonitors::startHealth(Millis interval, Millis exitProbe)
{
    // Stopping first keeps a repeated start from leaving two timers running.
    stopHealth();
    _healthTimer = engineMonitorsPeriodic(interval, [this, exitProbe] { Async::fireAndForget(healthCheck(exitProbe)); });
}

void EngineMonitors::stopHealth()
{
    engineMonitorsStop(_healthTimer);
}

QCoro::Task<void> EngineMonitors::healthCheck(Millis exitProbe)
{
    try {
        // The shared pointer keeps this process object alive during the wait and lets the later
        // comparison notice that another client has taken its place.
        const std::shared_ptr<LaunchedProcess> client = _processes.proxyClient();
        if (!_host.connected() || !client || _processes.proxyClientRestarting())
            co_return;
        const bool exited = co_await client->waitForExit(int(exitProbe.count()));
        // Stopped meanwhile (a disconnect, the exit's own kill): no crash to report.
        if (!exited || !healthRunning() || !_host.connected() || _processes.proxyClient() != client
            || _processes.proxyClientRestarting())
            co_return;
        _host.log(QStringLiteral("⚠ Xray process died unexpectedly (exit code: %1), triggering error state").arg(client->exitCode()));
        // The timer is stopped before the host is told, so later ticks don't report the same exit
        // again.
        stopHealth();
        _host.lost();
    } catch (const std::exception& error) {
        _host.log("Xray health check error: " + QString::fromUtf8(error.what()));
    }
}

void EngineMonitors::startTraffic(Millis interval)
{
    stopTraffic();
    _meter.reset();
    _trafficTimer = engineMonitorsPeriodic(interval, [this] { Async::fireAndForget(trafficSample()); });
}

void EngineMonitors::stopTraffic()
{
    engineMonitorsStop(_trafficTimer);
}

QCoro::Task<void> EngineMonitors::trafficSample()
{
    if (!_host.connected())
        co_return;
    // A failed query only loses this sample; the timer goes on and the next tick asks again.
    try {
        const ConnectionStats stats = co_await _host.stats();
        _meter.raiseTotals(stats);
    } catch (...) {
    }
}

void EngineMonitors::startRxStall(Millis interval)
{
    // The meter's current totals are the starting point for stall detection, so traffic from
    // before this call isn't taken for new movement.
    const SpeedMeter::Totals totals = _meter.totals();
    _rxStall.start(interval, totals.bytesIn, totals.bytesOut, [this] { Async::fireAndForget(rxStallCheck()); });
}

void EngineMonitors::stopRxStall()
{
    _rxStall.stop();
}

void EngineMonitors::stopAll()
{
    stopHealth();
    stopTraffic();
    stopRxStall();
}

QCoro::Task<void> EngineMonitors::rxStallCheck()
{
    if (!_host.connected())
        co_return;
    bool restart = false;
    try {
        const ConnectionStats stats = co_await _host.stats();
        // The connection or the monitor may have been stopped while the statistics were fetched;
        // such a late answer must not trigger a restart.
        if (!_host.connected() || !_rxStall.isRunning())
            co_return;
        _meter.raiseTotals(stats);
        const RxStallMonitor::Verdict verdict =
            _rxStall.observe(stats.value(QStringLiteral("bytesIn")), stats.value(QStringLiteral("bytesOut")));
        if (verdict == RxStallMonitor::Verdict::flowing)
            co_return;
        // Only a stalled verdict shows the running count; a restart or giving up means the limit
        // was reached, so the limit itself is logged.
        const int cycle = verdict == RxStallMonitor::Verdict::stalled ? _rxStall.cycles()
                                                                      : RxStallMonitor::stallCyclesBeforeRecovery;
        _host.log(QStringLiteral("[RX-Stall] Download stalled while upload active (cycle %1/%2)")
                      .arg(cycle)
                      .arg(RxStallMonitor::stallCyclesBeforeRecovery));
        if (verdict == RxStallMonitor::Verdict::stalled)
            co_return;
        const int recovery = verdict == RxStallMonitor::Verdict::giveUp ? RxStallMonitor::stallRecoveriesBeforeError
                                                                        : _rxStall.recoveries();
        _host.log(QStringLiteral("[RX-Stall] Hysteria 2 stall recovery #%1/%2")
                      .arg(recovery)
                      .arg(RxStallMonitor::stallRecoveriesBeforeError));
        if (verdict == RxStallMonitor::Verdict::giveUp) {
            _host.log(QStringLiteral("[RX-Stall] Downloads keep stalling after a client restart; giving up with an error"));
            stopRxStall();
            _host.lost();
            co_return;
        }
        _host.log(QStringLiteral("[RX-Stall] Restarting proxy client for fresh UDP flow..."));
        restart = true;
    } catch (const std::exception& error) {
        _host.log("[RX-Stall] Check error: " + QString::fromUtf8(error.what()));
    }
    // Awaited outside the try block, so a failing restart isn't logged as a check error.
    if (restart)
        co_await _host.restartProxyClient();
}
