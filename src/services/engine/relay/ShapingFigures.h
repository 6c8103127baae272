#pragma once

#include <QtGlobal>

// The relay's shaping arithmetic, apart from any socket: bucket size, the queue lengths at
// which a side is paused and resumed, and how one drain round shares the tokens out.
namespace ShapingFigures {

constexpr double minimumCapacity = 8192;
constexpr qint64 minimumPauseThreshold = 16777216;
constexpr qint64 minimumResumeThreshold = 8388608;
constexpr int bytesPerSlot = 4096;
constexpr int maxSlotsPerRound = 32;
constexpr int maxVisitsPerRound = 512;
constexpr qint64 maxBudgetPerVisit = 1048576;
constexpr int maxRoundsPerDrain = 3;

// Bytes per second for a speed in kbit/s.
qint64 rateFor(int speedKbps);
// Both buckets hold at most three quarters of a second, never less than 8 KiB.
double capacity(qint64 rate);
qint64 pauseThreshold(bool shaping, qint64 rate);
qint64 resumeThreshold(qint64 pauseThreshold);

struct DrainRound
{
    int slotCount = 1;
    qint64 downloadBudget = 0;
    qint64 uploadBudget = 0;

    bool operator==(const DrainRound&) const = default;
};
// The connections one round visits and what each may send, from the tokens at hand and the
// number of connections waiting (at least 1).
DrainRound planRound(double downloadTokens, double uploadTokens, int waiting);

} // namespace ShapingFigures
