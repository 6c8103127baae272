#pragma once

#include "base/Timings.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <functional>

class QTimer;

// One thread of a ConnectionWorkers pool and the connections handed to it. It lives in that
// thread, and so does everything it is asked to do: a connection is only ever touched, closed
// and deleted by the thread it belongs to.
class ConnectionWorker : public QObject
{
    Q_OBJECT
public:
    ConnectionWorker() = default;

    void track(const QPointer<QObject>& object);
    void forEach(const std::function<void(QObject*)>& step);
    // Starts the close of every connection with `beginClose`; once all are gone, or `bound`
    // has passed and the rest were destroyed, `done` runs (here).
    void closeAll(const std::function<void(QObject*)>& beginClose, Millis bound, std::function<void()> done);
    int liveCount();
    // The guards held, ended ones included.
    qsizetype heldGuards() const { return _objects.size(); }

private:
    void finishIfAllGone();
    void destroyTheRest();

    static constexpr qsizetype minimumSweepSize = 64;

    QList<QPointer<QObject>> _objects;
    qsizetype _sweepAt = minimumSweepSize;
    std::function<void()> _allGone;
    QTimer* _closeBound = nullptr;
};
