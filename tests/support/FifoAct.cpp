/*
 * Runs the act on a second thread and polls an atomic flag until the time bound, then frees a
 * stuck act so that the join can't hang on a FIFO.
 */
#include "support/FifoAct.h"

#include <QElapsedTimer>
#include <QThread>
#include <atomic>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

bool FifoAct::endsWithoutAWriter(const std::function<void()>& act, const QList<QByteArray>& fifos, qint64 boundMs,
                                 const std::function<void()>& meanwhile)
{
    std::atomic<bool> done{false};
    std::thread actor([&] {
        act();
        done = true;
    });
    QElapsedTimer clock;
    clock.start();
    while (!done && clock.elapsed() < boundMs) {
        if (meanwhile)
            meanwhile();
        else
            QThread::msleep(5);
    }
    // Read before the loop below, which makes even a stuck act finish.
    const bool endedInTime = done;
    while (!done)
        for (const QByteArray& fifo : fifos)
            if (const int writer = ::open(fifo.constData(), O_WRONLY | O_NONBLOCK); writer >= 0)
                ::close(writer);
    actor.join();
    return endedInTime;
}
