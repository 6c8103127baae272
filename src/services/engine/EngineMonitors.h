#pragma once

#include "base/Timings.h"
#include "models/ConnectionStats.h"
#include "services/engine/RxStallMonitor.h"

#include <QCoroTask>
#include <functional>

class EngineProcesses;
class QTimer;
class SpeedMeter;

// The three timers that watch a running tunnel: the health check notices a proxy client that
// has exited, the traffic sample keeps the totals current, and for Hysteria 2 the
// receive-stall check restarts the client once when downloads stop while uploads go on and
// gives up with an error the second time. An error from a check tears nothing down: the next
// disconnect or connect does.
class EngineMonitors
{
public:
    // What the monitors need of the engine that runs them.
    struct Host
    {
        std::function<bool()> connected;
        // The tunnel is lost: the engine is no longer connected and says so.
        std::function<void()> lost;
        std::function<QCoro::Task<ConnectionStats>()> stats;
        std::function<QCoro::Task<void>()> restartProxyClient;
        std::function<void(const QString&)> log;
    };

    EngineMonitors(Host host, EngineProcesses& processes, SpeedMeter& meter);
    EngineMonitors(const EngineMonitors&) = delete;
    EngineMonitors& operator=(const EngineMonitors&) = delete;
    ~EngineMonitors();

    void startHealth(Millis interval, Millis exitProbe);
    void stopHealth();
    // Starts the totals of a new tunnel from zero.
    void startTraffic(Millis interval);
    void stopTraffic();
    void startRxStall(Millis interval);
    void stopRxStall();
    // Every timer stopped, as the end of the process leaves them.
    void stopAll();

    bool healthRunning() const { return _healthTimer != nullptr; }
    bool trafficRunning() const { return _trafficTimer != nullptr; }
    const RxStallMonitor& rxStall() const { return _rxStall; }
    // A new connection starts with no stall recovery behind it.
    void resetRxStallRecoveries() { _rxStall.resetRecoveries(); }

private:
    QCoro::Task<void> healthCheck(Millis exitProbe);
    QCoro::Task<void> trafficSample();
    QCoro::Task<void> rxStallCheck();

    Host _host;
    EngineProcesses& _processes;
    SpeedMeter& _meter;
    QTimer* _healthTimer = nullptr;
    QTimer* _trafficTimer = nullptr;
    RxStallMonitor _rxStall;
};
