#pragma once

#include "base/Timings.h"

#include <QObject>
#include <QPointer>
#include <atomic>
#include <deque>
#include <functional>
#include <memory>

// The accepted connections of a listener that have not finished their opening yet (the relay's
// SOCKS negotiation, the HTTP proxy's request head), in the order of acceptance. The accepting
// thread keeps the list; each connection is served on some thread, which tells while it waits
// for bytes its client has not sent yet, and marks its opening finished.
//
// Only the connections that wait on their client count toward the limit: a client that sends
// its whole opening at once never waits on itself, however many arrive together and however far
// behind the serving threads are. While the limit is reached, each new connection closes the
// one that has waited on its client the longest, once that one has waited a short bound in all
// (every pause of a client that trickles its bytes adds up): clients that never finish cannot
// keep new ones out, and a client that answers at a normal pace is never closed for them.
class UnfinishedOpenings
{
public:
    struct Opening
    {
        std::atomic<bool> finished = false;
        int worker = -1; // none: served on the accepting thread
        // Set and read only on the serving thread: an eviction is posted there behind the
        // connection's own start.
        QPointer<QObject> connection;

        // From the serving thread: the connection needs bytes its client has not sent / got them.
        void startWaitingOnClient();
        void stopWaitingOnClient();
        bool isWaitingOnClient() const { return _waitingSince.load() >= 0; }
        // How long it has waited on its client in all, up to now (microseconds on the
        // monotonic clock, read once by a caller that asks many).
        Millis clientWait() const;
        Millis clientWait(qint64 nowMicroseconds) const;

    private:
        // Microseconds on the monotonic clock; -1 while it does not wait.
        std::atomic<qint64> _waitingSince = -1;
        std::atomic<qint64> _waitedBefore = 0;
    };
    using Evict = std::function<void(const std::shared_ptr<Opening>&)>;

    explicit UnfinishedOpenings(int limit) : _limit(limit) {}

    // The finished ones are forgotten; while as many as the limit wait on their client, the one
    // that has waited longest goes to `evict` if it has waited `evictableAfter` at least. Then
    // the new one, served by `worker`.
    std::shared_ptr<Opening> admit(int worker, Millis evictableAfter, const Evict& evict);
    void clear() { _openings.clear(); }

private:
    int _limit;
    std::deque<std::shared_ptr<Opening>> _openings;
};
