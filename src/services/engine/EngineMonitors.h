#pragma once

#include "models/ConnectionStats.h"

#include <QCoroTask>

class V2RayService;

// The three timers that watch a running tunnel: the health check notices a proxy client that
// has exited, the traffic sample keeps the totals current, and for Hysteria 2 the
// receive-stall check restarts the client once when downloads stop while uploads go on and
// gives up with an error the second time. An error from a check tears nothing down: the next
// disconnect or connect does.
class EngineMonitors
{
public:
    static constexpr int stallCyclesBeforeRecovery = 6;
    static constexpr int stallRecoveriesBeforeError = 2;

    static void startHealth(V2RayService& engine);
    static void stopHealth(V2RayService& engine);
    static void startTraffic(V2RayService& engine);
    static void stopTraffic(V2RayService& engine);
    static void startRxStall(V2RayService& engine);
    static void stopRxStall(V2RayService& engine);

    static QCoro::Task<void> healthCheck(V2RayService& engine);
    static QCoro::Task<void> trafficSample(V2RayService& engine);
    static QCoro::Task<void> rxStallCheck(V2RayService& engine);
    static QCoro::Task<void> restartProxyClient(V2RayService& engine);

private:
    static void raiseTotals(V2RayService& engine, const ConnectionStats& stats);
};
