#pragma once

#include "base/DateTime.h"
#include "models/ConnectionStats.h"

#include <QtGlobal>
#include <optional>

// The running tunnel's byte totals and the speeds between two samples. The totals only grow
// while a tunnel runs (a sample that reads lower keeps the higher ones); a new tunnel starts
// from zero.
class SpeedMeter
{
public:
    struct Totals
    {
        qint64 bytesIn = 0;
        qint64 bytesOut = 0;
    };

    // Speeds are only computed over more than this, so back-to-back samples make no spikes.
    static constexpr qint64 minimumSampleSpanMs = 200;

    // Zero totals, zero speeds and no previous sample.
    void reset();

    // Takes the totals read at `now` and answers them with the speeds since the previous sample.
    [[nodiscard]] ConnectionStats sample(Totals totals, const DateTime& now);

    // The last totals with zero speeds: what a failed read answers.
    [[nodiscard]] ConnectionStats fallback() const;

    // Raises the kept totals to those of `stats` where they are higher.
    void raiseTotals(const ConnectionStats& stats);

    Totals totals() const { return _totals; }

private:
    Totals _totals;
    Totals _speedBase;
    std::optional<DateTime> _lastSampleTime;
    qint64 _downloadSpeed = 0;
    qint64 _uploadSpeed = 0;
};
