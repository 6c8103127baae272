// The VPN controller's statistics tick, the traffic meter's samples and the warm-up.
#include "providers/vpn/VpnProvider.h"
#include "base/LogText.h"

#include "base/Console.h"
#include "logging/StartupLog.h"
#include "providers/account/AccountSession.h"
#include "services/tunnel/TrafficMeter.h"
#include "services/tunnel/TunnelFacade.h"

#include <QTimer>
#include <algorithm>

namespace {

void note(const QString& message)
{
    Console::print(QStringLiteral("[VpnProvider] ") + message);
}

using LogText::flag;

} // namespace

// Starts the traffic meter and the repeating tick that feeds _onStatsTick, for signed-in users
// only.
void VpnProvider::_startStatsMonitoring()
{
    const bool connected = _connection.status() == VpnStatus::connected;
    note(QStringLiteral("=== _startStatsMonitoring() Called ==="));
    StartupLog::write(QStringLiteral("[VpnProvider] === _startStatsMonitoring() Called === isConnected=") + flag(connected));
    // Runs before the sign-in test, so a timer left from an earlier tunnel is stopped even when no
    // new one is started.
    _stopStatsMonitoring();
    if (!_isSignedIn()) {
        note(QStringLiteral("User not authenticated (temp pre-login VPN) - skipping stats monitoring"));
        return;
    }
    _services.trafficMeter->start();
    _services.trafficMeter->addCallback(_speedListener);
    note(QStringLiteral("Starting 2-second stats timer. isConnected=") + flag(connected));
    _statsTimer = new QTimer(this);
    QObject::connect(_statsTimer, &QTimer::timeout, this,
                     [this] { Async::fireAndForget(_onStatsTick(QPointer<VpnProvider>(this))); });
    _statsTimer->start(_options.timings.statsInterval);
}

void VpnProvider::_stopStatsMonitoring()
{
    if (_statsTimer) {
        _statsTimer->stop();
        _statsTimer->deleteLater();
        // Cleared because the old timer is only marked for deletion; a second stop would otherwise
        // reach it through a dangling pointer.
        _statsTimer = nullptr;
    }
    _services.trafficMeter->stop();
}

// Takes a guarded pointer instead of relying on this, because a tick can still be waiting for the
// facade when the provider is destroyed.
QCoro::Task<> VpnProvider::_onStatsTick(QPointer<VpnProvider> self)
{
    if (!self)
        co_return;
    const bool connected = self->_connection.status() == VpnStatus::connected;
    note(QStringLiteral("Stats timer tick - isConnected=") + flag(connected));
    if (!connected)
        co_return;
    const ConnectionStats stats = co_await self->_services.facade->getConnectionStats();
    // Ticks overlap: the differences are taken against the snapshot as it is now, and a tick
    // that outlived its tunnel adds nothing.
    if (!self || self->_connection.status() != VpnStatus::connected)
        co_return;
    const qint64 in = stats.value(QStringLiteral("bytesIn"), 0);
    const qint64 out = stats.value(QStringLiteral("bytesOut"), 0);
    // The facade reports running totals, so the growth is the difference from the stored ones:
    // 1500 after 1000 gives 500. If a counter restarts, 200 after 1000 gives -800, which is not
    // counted, and the next tick measures from 200.
    const qint64 inDelta = in - self->_connection.bytesReceived();
    const qint64 outDelta = out - self->_connection.bytesSent();
    if (inDelta > 0)
        self->_services.trafficMeter->addTraffic(inDelta, true);
    if (outDelta > 0)
        self->_services.trafficMeter->addTraffic(outDelta, false);
    // One direction may have grown while the other fell, so each is clamped: -800 in and 300 out
    // is reported as 0 and 300.
    if (inDelta > 0 || outDelta > 0)
        self->_services.account->updateDataUsage(std::max<qint64>(inDelta, 0), std::max<qint64>(outDelta, 0));
    else
        note(QStringLiteral("No traffic diff to sync (in=%1, out=%2)").arg(inDelta).arg(outDelta));
    // The totals are stored even when nothing grew, which keeps the base for the next tick in step
    // with the facade.
    self->_connection = self->_connection.copyWith({.bytesReceived = in,
                                                    .bytesSent = out,
                                                    .downloadSpeed = double(stats.value(QStringLiteral("downloadSpeed"), 0)),
                                                    .uploadSpeed = double(stats.value(QStringLiteral("uploadSpeed"), 0))});
    self->_notify();
}

void VpnProvider::_updateSpeedsFromBandwidth(const BandwidthStats& stats)
{
    note(QStringLiteral("Speed update: download=%1, upload=%2").arg(stats.formattedSpeedIn(), stats.formattedSpeedOut()));
    // These are the same speed fields that _onStatsTick writes, so whichever source reports last
    // is shown. The byte totals are left alone, as the tick's differences depend on them.
    _connection = _connection.copyWith({.downloadSpeed = double(stats.speedIn), .uploadSpeed = double(stats.speedOut)});
    _notify();
}

void VpnProvider::_startConnectionWarmup()
{
    // Cleared before the probes start, because _markWarmedUp ignores a success while the flag is
    // still set.
    _isWarmedUp = false;
    Console::print(QStringLiteral("[WARMUP] Starting connection warmup (probe until reachable, 30s cap)"));
    StartupLog::write(QStringLiteral("[WARMUP] Pre-warming XRAY tunnel — probing until reachable (30s cap)"));
    _warmup->start();
}

void VpnProvider::_stopConnectionWarmup()
{
    _warmup->stop();
    _isWarmedUp = false;
}

void VpnProvider::_markWarmedUp(int generation)
{
    // Drops results that no longer apply: one from another warm-up run (generation 3 arriving
    // while 4 is current), a second success in the same run, or one that comes after the tunnel
    // went down.
    if (generation != _warmup->generation() || _isWarmedUp || _connection.status() != VpnStatus::connected)
        return;
    _isWarmedUp = true;
    // The time limit must be called off once a target has answered, so it does not go on to judge
    // a working tunnel.
    _warmup->cancelCap();
    _notify();
    Console::print(QStringLiteral("[WARMUP] Warmup complete — tunnel reachable, UI now shows Protected"));
    // The address is looked up only now because the request needs a tunnel that really carries
    // traffic.
    Async::fireAndForget([](QPointer<VpnProvider> self) -> QCoro::Task<> {
        try {
            if (self)
                co_await self->updatePublicIp();
        } catch (const std::exception& error) {
            Console::print(QStringLiteral("[WARMUP] Post-warmup public IP lookup failed: ") +
                           QString::fromUtf8(error.what()));
        }
    }(QPointer<VpnProvider>(this)));
}

void VpnProvider::_onWarmupCap(int generation)
{
    // The same test as in _markWarmedUp, so a late time limit cannot fail a newer connection or
    // one already proven reachable.
    if (generation != _warmup->generation() || _isWarmedUp || _connection.status() != VpnStatus::connected)
        return;
    StartupLog::write(QStringLiteral(
        "[WARMUP] No target reachable in 30s — tunnel is up but carrying no traffic; failing the connection"));
    // The provider's status is not changed here; the facade is told that the tunnel is unusable,
    // and a failure to tell it is only logged.
    Async::fireAndForget([](TunnelFacade* facade) -> QCoro::Task<> {
        try {
            const QString detail = QStringLiteral("none of the 3 warmup targets responded within 30s of connecting");
            co_await facade->reportTunnelUnusable(detail);
        } catch (const std::exception& error) {
            Console::print(QStringLiteral("[WARMUP] reportTunnelUnusable failed: ") + QString::fromUtf8(error.what()));
        }
    }(_services.facade));
}
