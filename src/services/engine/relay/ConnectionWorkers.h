#pragma once

#include "base/Timings.h"

#include <QCoroTask>
#include <QObject>
#include <QThread>
#include <atomic>
#include <functional>
#include <memory>
#include <vector>

class ConnectionWorker;

// The threads that serve connections, so that heavy loopback traffic does not compete with
// the window's own event loop. Each thread runs its own event loop with one ConnectionWorker;
// accepted connections go to them in turn, each as its bare descriptor, and a connection's
// socket is made on its thread and stays there. Accepting stays on the owner's thread, which
// is also the only one that starts, posts to and stops the threads.
//
// The pool starts small and grows while connections wait: when every thread is still behind
// with what it was handed, the next connection gets a new thread, up to the machine's core
// count. That count is the machine's, not the process's CPU affinity: a proxy confined to two
// cores still serves many connections side by side, as the other local proxies do with a
// thread or a process per connection, and it keeps its share of the cores when other
// programs load them.
class ConnectionWorkers
{
public:
    // `home` is the owner: answers of the workers come back on its thread.
    explicit ConnectionWorkers(QObject* home) : _home(home) {}
    ~ConnectionWorkers();
    ConnectionWorkers(const ConnectionWorkers&) = delete;
    ConnectionWorkers& operator=(const ConnectionWorkers&) = delete;

    // One per core this process may run on but the one of the window's loop, at least two.
    static int defaultCount();
    // How far the pool grows: the machine's core count, at least `startCount`.
    static int growthLimit(int startCount);
    // A thread is behind while this many hand-overs to it have not started running yet.
    static constexpr int behindAt = 2;

    // Starts `count` threads (none for 0: everything then stays on the owner's thread, and
    // the pool never grows).
    void start(int count);
    int count() const { return int(_workers.size()); }
    // Runs in the owner's thread for each thread started, at the start and as the pool grows.
    void setOnStarted(std::function<void(int index)> started) { _onStarted = std::move(started); }
    // The worker the next connection goes to: the next in turn that is not behind; when all
    // are, a new thread while the pool may grow.
    int next();
    QThread* thread(int index) const { return _workers[size_t(index)].thread; }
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
        // Jobs posted to the thread that have not started running yet.
        std::shared_ptr<std::atomic<int>> waiting = std::make_shared<std::atomic<int>>(0);
    };

    void _startOne();
    void _postCounted(int index, std::function<void()> job);

    QObject* _home;
    std::vector<Worker> _workers;
    size_t _cursor = 0;
    int _limit = 0;
    std::function<void(int)> _onStarted;
};
