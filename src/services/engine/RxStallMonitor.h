#pragma once

#include "base/Timings.h"

#include <QtGlobal>
#include <functional>

class QTimer;

// Watches a Hysteria 2 tunnel for downloads that stop while uploads go on (a UDP flow the
// network has silently dropped): after enough such checks in a row it asks for one restart of
// the proxy client, and when the stall comes back after a restart it gives up.
class RxStallMonitor
{
public:
    static constexpr int stallCyclesBeforeRecovery = 6;
    static constexpr int stallRecoveriesBeforeError = 2;

    enum class Verdict { flowing, stalled, restart, giveUp };

    RxStallMonitor() = default;
    RxStallMonitor(const RxStallMonitor&) = delete;
    RxStallMonitor& operator=(const RxStallMonitor&) = delete;
    ~RxStallMonitor();

    // Starts checking every `interval` from the given totals; `onTick` runs each check.
    void start(Millis interval, qint64 bytesIn, qint64 bytesOut, std::function<void()> onTick);
    void stop();
    bool isRunning() const { return _timer != nullptr; }

    // Takes the totals of one check and says what the tunnel needs. A restart or a give-up
    // starts the count of stalled checks again; a give-up also forgets the recoveries.
    [[nodiscard]] Verdict observe(qint64 bytesIn, qint64 bytesOut);

    // A new connection has had no recovery yet.
    void resetRecoveries() { _recoveries = 0; }

    int cycles() const { return _cycles; }
    int recoveries() const { return _recoveries; }

private:
    QTimer* _timer = nullptr;
    int _cycles = 0;
    int _recoveries = 0;
    qint64 _bytesIn = 0;
    qint64 _bytesOut = 0;
};
