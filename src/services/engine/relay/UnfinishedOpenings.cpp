/*
 * Keeps the list of unfinished openings and measures how long each has waited on its client.
 * Serving threads change the atomic wait times while admit() reads them on the accepting thread,
 * so no lock is taken.
 */
#include "services/engine/relay/UnfinishedOpenings.h"

#include "base/Clock.h"

#include <algorithm>

namespace {
qint64 nowMicroseconds()
{
    return Clock::current().monotonicMicroseconds();
}
} // namespace

void UnfinishedOpenings::Opening::startWaitingOnClient()
{
    qint64 notWaiting = -1;
    // A second start during the same wait changes nothing, so the earlier start time stands.
    _waitingSince.compare_exchange_strong(notWaiting, nowMicroseconds());
}

void UnfinishedOpenings::Opening::stopWaitingOnClient()
{
    // The exchange takes the start time and clears it in one step, so a repeated stop adds
    // nothing.
    const qint64 since = _waitingSince.exchange(-1);
    if (since >= 0)
        _waitedBefore += std::max<qint64>(0, nowMicroseconds() - since);
}

Millis UnfinishedOpenings::Opening::clientWait() const
{
    return clientWait(nowMicroseconds());
}

Millis UnfinishedOpenings::Opening::clientWait(qint64 now) const
{
    const qint64 since = _waitingSince.load();
    const qint64 waiting = since >= 0 ? std::max<qint64>(0, now - since) : 0;
    // Microseconds are summed before the division, so two pauses of 600 count as 1 ms, not 0.
    return Millis((_waitedBefore.load() + waiting) / 1000);
}

std::shared_ptr<UnfinishedOpenings::Opening> UnfinishedOpenings::admit(int worker, Millis evictableAfter, const Evict& evict)
{
    std::erase_if(_openings, [](const std::shared_ptr<Opening>& opening) { return opening->finished.load(); });
    // One look at the clock for the whole walk: a crowd of accepts each walks the whole list.
    const qint64 now = nowMicroseconds();
    while (qsizetype(_openings.size()) >= _limit) {
        qsizetype waiting = 0;
        auto longest = _openings.end();
        Millis longestWait{-1};
        for (auto it = _openings.begin(); it != _openings.end(); ++it) {
            if (!(*it)->isWaitingOnClient())
                continue;
            ++waiting;
            if (const Millis wait = (*it)->clientWait(now); wait > longestWait) {
                longest = it;
                longestWait = wait;
            }
        }
        // With a limit of 3 and five openings of which two wait, nothing is evicted and the new
        // one becomes the sixth.
        if (waiting < _limit || longestWait < evictableAfter)
            break;
        evict(*longest);
        _openings.erase(longest);
    }
    auto opening = std::make_shared<Opening>();
    opening->worker = worker;
    _openings.push_back(opening);
    return opening;
}
