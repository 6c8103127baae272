#pragma once

#include "base/Async.h"
#include "ui/seams/ScreenTimer.h"

#include <QList>
#include <algorithm>

// A screen timer on a clock that stands still until the test moves it: advance() completes
// every wait that falls due by then, in the order they fall due. The completions arrive
// queued, so the test waits for their effect (QTRY_*).
class ManualScreenTimer final : public ScreenTimer
{
public:
    QCoro::Task<> wait(Millis duration) override
    {
        Async::Completer<> done;
        _pending.append(Pending{_now + duration, done});
        co_await done.wait();
    }

    void advance(Millis by)
    {
        _now += by;
        std::stable_sort(_pending.begin(), _pending.end(), [](const Pending& a, const Pending& b) { return a.due < b.due; });
        while (!_pending.isEmpty() && _pending.first().due <= _now)
            _pending.takeFirst().done.complete();
    }

    Millis now() const { return _now; }
    // Waits not yet due.
    int pendingCount() const { return int(_pending.size()); }

private:
    struct Pending
    {
        Millis due;
        Async::Completer<> done;
    };
    Millis _now{0};
    QList<Pending> _pending;
};
