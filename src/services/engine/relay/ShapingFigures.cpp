/*
 * Pure arithmetic that turns a speed into a byte rate, bucket size and queue limits, and splits
 * the tokens at hand among waiting connections.
 */
#include "services/engine/relay/ShapingFigures.h"

#include <algorithm>
#include <cmath>

namespace ShapingFigures {

qint64 rateFor(int speedKbps)
{
    // 1 kbit is 1000 bits or 125 bytes, so 8000 kbit/s gives 1000000 bytes/s; widening first keeps
    // the product from overflowing int.
    return qint64(speedKbps) * 125;
}

double capacity(qint64 rate)
{
    return std::max(0.75 * double(rate), minimumCapacity);
}

qint64 pauseThreshold(bool shaping, qint64 rate)
{
    if (!shaping || rate <= 0)
        return minimumPauseThreshold;
    // Four seconds of traffic; up to 4194304 bytes/s the minimum applies instead.
    return std::max(qint64(std::llround(4.0 * double(rate))), minimumPauseThreshold);
}

qint64 resumeThreshold(qint64 pause)
{
    return std::max(qint64(std::llround(double(pause) * 0.5)), minimumResumeThreshold);
}

namespace {
qint64 ceilDiv(qint64 a, qint64 b)
{
    return (a + b - 1) / b;
}

qint64 slotsFor(qint64 wholeTokens, int waiting)
{
    if (wholeTokens <= 0)
        return 0;
    return std::clamp<qint64>(ceilDiv(wholeTokens, bytesPerSlot), 1, waiting);
}

qint64 budgetFor(qint64 wholeTokens, int visits)
{
    if (wholeTokens <= 0)
        return 0;
    return std::clamp<qint64>(ceilDiv(wholeTokens, visits), 1, maxBudgetPerVisit);
}
} // namespace

// With 10000 download tokens, no upload tokens and 5 waiting, three slots of 4096 cover the
// tokens, and each visit may send 3334 bytes down and none up. Rounding up lets the budgets
// together slightly exceed the tokens.
DrainRound planRound(double downloadTokens, double uploadTokens, int waiting)
{
    waiting = std::max(waiting, 1);
    const auto wholeDownload = qint64(std::floor(downloadTokens));
    const auto wholeUpload = qint64(std::floor(uploadTokens));
    qint64 slotCount = std::max(slotsFor(wholeDownload, waiting), slotsFor(wholeUpload, waiting));
    slotCount = std::clamp<qint64>(slotCount, 1, maxSlotsPerRound);
    slotCount = std::clamp<qint64>(slotCount, 1, std::min(waiting, maxVisitsPerRound));
    DrainRound round;
    round.slotCount = int(slotCount);
    round.downloadBudget = budgetFor(wholeDownload, round.slotCount);
    round.uploadBudget = budgetFor(wholeUpload, round.slotCount);
    return round;
}

} // namespace ShapingFigures
