#pragma once

#include <QObject>
#include <QPointer>
#include <atomic>
#include <deque>
#include <functional>
#include <memory>

// The accepted connections of a listener that have not finished their opening yet (the relay's
// SOCKS negotiation, the HTTP proxy's request head), in the order of acceptance. The accepting
// thread keeps the list; each connection is served on some thread, which marks its opening
// finished. At the limit the oldest unfinished one is evicted, so that clients that never
// finish cannot keep new ones out.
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
    };
    using Evict = std::function<void(const std::shared_ptr<Opening>&)>;

    explicit UnfinishedOpenings(int limit) : _limit(limit) {}

    // Room for one more (the finished ones are forgotten, the oldest unfinished ones go to
    // `evict` while the limit is reached), then the new one, served by `worker`.
    std::shared_ptr<Opening> admit(int worker, const Evict& evict);
    void clear() { _openings.clear(); }

private:
    int _limit;
    std::deque<std::shared_ptr<Opening>> _openings;
};
