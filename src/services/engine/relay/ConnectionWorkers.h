#pragma once

#include "base/Timings.h"

#include <QCoroTask>
#include <QObject>
#include <QThread>
#include <functional>
#include <vector>

class ConnectionWorker;

// The threads that carry established connections, so that heavy loopback traffic does not
// compete with the window's own event loop. Each thread runs its own event loop with one
// ConnectionWorker; connections are handed over round-robin. Accepting and negotiating stay
// on the owner's thread, which is also the only one that starts, hands over and stops.
class ConnectionWorkers
{
public:
    // `home` is the owner: answers of the workers come back on its thread.
    explicit ConnectionWorkers(QObject* home) : _home(home) {}
    ~ConnectionWorkers();
    ConnectionWorkers(const ConnectionWorkers&) = delete;
    ConnectionWorkers& operator=(const ConnectionWorkers&) = delete;

    // One per core but the one of the window's loop, at least one.
    static int defaultCount();

    // Starts `count` threads (none for 0: everything then stays on the owner's thread).
    void start(int count);
    int count() const { return int(_workers.size()); }
    // The worker the next connection goes to.
    int next();
    QThread* thread(int index) const { return _workers[size_t(index)].thread; }
    // Moves a parentless object of the calling thread, with its children, into the worker's
    // thread, where it is tracked until destroyed. Nothing of the caller may touch it after.
    void handOver(QObject* object, int index);
    // Moves a parentless helper (a timer owner, a drain) into the worker's thread without
    // tracking it; it is deleted there when the threads end.
    void attach(QObject* object, int index);
    // Runs `job` in the worker's thread with that worker, which then holds what the job tracks.
    void post(int index, std::function<void(ConnectionWorker&)> job);
    // Runs `step` in each worker's thread on each connection it holds.
    void forEachConnection(std::function<void(QObject*)> step);
    // Closes every connection of every worker, each in its own thread, and finishes when all
    // workers are done: after `bound` a worker destroys what is still closing.
    QCoro::Task<void> closeAll(std::function<void(QObject*)> beginClose, Millis bound);
    // Ends the threads (each first deletes what lives in it); none is left afterwards.
    void shutDown();

private:
    struct Worker
    {
        QThread* thread = nullptr;
        ConnectionWorker* worker = nullptr;
        std::vector<QObject*> attached;
    };

    QObject* _home;
    std::vector<Worker> _workers;
    size_t _cursor = 0;
};
