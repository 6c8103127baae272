#include "services/engine/relay/ConnectionWorker.h"

#include <QTimer>
#include <algorithm>

void ConnectionWorker::track(const QPointer<QObject>& object)
{
    // A connection that ended before its hand-over arrived here has nothing left to track.
    if (!object)
        return;
    // Ended connections leave empty guards behind; they are swept out as the list doubles, so
    // a long session of short connections does not grow it without bound.
    if (_objects.size() >= _sweepAt) {
        _objects.removeAll(QPointer<QObject>());
        _sweepAt = std::max<qsizetype>(minimumSweepSize, 2 * _objects.size());
    }
    _objects.append(object);
}

void ConnectionWorker::forEach(const std::function<void(QObject*)>& step)
{
    _objects.removeAll(QPointer<QObject>());
    for (const QPointer<QObject>& object : QList<QPointer<QObject>>(_objects)) {
        if (object)
            step(object);
    }
}

int ConnectionWorker::liveCount()
{
    _objects.removeAll(QPointer<QObject>());
    return int(_objects.size());
}

void ConnectionWorker::closeAll(const std::function<void(QObject*)>& beginClose, Millis bound,
                                std::function<void()> done)
{
    _allGone = std::move(done);
    delete _closeBound;
    _closeBound = new QTimer(this);
    _closeBound->setSingleShot(true);
    connect(_closeBound, &QTimer::timeout, this, &ConnectionWorker::destroyTheRest);
    _closeBound->start(bound);
    _objects.removeAll(QPointer<QObject>());
    const QList<QPointer<QObject>> closing = _objects;
    for (const QPointer<QObject>& object : closing) {
        if (object)
            connect(object, &QObject::destroyed, this, &ConnectionWorker::finishIfAllGone);
    }
    // A close may end a connection at once, and with the last one the wait.
    for (const QPointer<QObject>& object : closing) {
        if (object)
            beginClose(object);
    }
    finishIfAllGone();
}

void ConnectionWorker::finishIfAllGone()
{
    if (!_allGone || liveCount() > 0)
        return;
    delete std::exchange(_closeBound, nullptr);
    std::exchange(_allGone, {})();
}

// Past the bound nothing waits for a slow peer: what is left is destroyed with its sockets.
void ConnectionWorker::destroyTheRest()
{
    for (const QPointer<QObject>& object : QList<QPointer<QObject>>(_objects))
        delete object.data();
    finishIfAllGone();
}
