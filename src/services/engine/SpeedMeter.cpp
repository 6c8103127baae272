/*
 * Derives download and upload speeds from successive byte totals and the time between them. Each
 * sample becomes the base of the next, while fallback answers the last totals without touching any
 * state.
 */
#include "services/engine/SpeedMeter.h"

#include <QString>
#include <algorithm>
#include <cmath>

namespace {
// Bytes per second: 250000 bytes in 500 ms give 500000. A counter that went back, as after a
// restart, gives 0 instead of a negative speed. elapsedMs must not be zero, which the span check
// in sample ensures.
qint64 speedMeterRate(qint64 total, qint64 base, qint64 elapsedMs)
{
    const double speed = std::round(double(total - base) * 1000.0 / double(elapsedMs));
    return speed < 0 ? 0 : qint64(speed);
}
} // namespace

void SpeedMeter::reset()
{
    *this = SpeedMeter();
}

ConnectionStats SpeedMeter::sample(Totals totals, const DateTime& now)
{
    // The first sample has nothing to compare with and answers zero speeds. A span of 200 ms or
    // less answers the speeds found before.
    if (_lastSampleTime) {
        const qint64 elapsed = _lastSampleTime->millisecondsTo(now);
        if (elapsed > minimumSampleSpanMs) {
            _downloadSpeed = speedMeterRate(totals.bytesIn, _speedBase.bytesIn, elapsed);
            _uploadSpeed = speedMeterRate(totals.bytesOut, _speedBase.bytesOut, elapsed);
        }
    }
    _lastSampleTime = now;
    _speedBase = _totals = totals;
    return ConnectionStats{{QStringLiteral("bytesIn"), totals.bytesIn},
                           {QStringLiteral("bytesOut"), totals.bytesOut},
                           {QStringLiteral("downloadSpeed"), _downloadSpeed},
                           {QStringLiteral("uploadSpeed"), _uploadSpeed}};
}

ConnectionStats SpeedMeter::fallback() const
{
    return ConnectionStats{{QStringLiteral("bytesIn"), _totals.bytesIn},
                           {QStringLiteral("bytesOut"), _totals.bytesOut},
                           {QStringLiteral("downloadSpeed"), 0},
                           {QStringLiteral("uploadSpeed"), 0}};
}

// Leaves the speed base as it is, so raised totals do not distort the next speed.
void SpeedMeter::raiseTotals(const ConnectionStats& stats)
{
    _totals.bytesIn = std::max(_totals.bytesIn, stats.value(QStringLiteral("bytesIn")));
    _totals.bytesOut = std::max(_totals.bytesOut, stats.value(QStringLiteral("bytesOut")));
}
