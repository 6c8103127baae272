/*
 * Keeps a pool of threads, each running an event loop with one ConnectionWorker, and hands them
 * work through queued calls. `next` picks a thread by its count of jobs not yet started, or adds
 * one; `post` raises that count and the thread lowers it as the job begins. Only this atomic
 * counter is changed from both sides: the worker list, cursor and limit have no lock and belong to
 * the owner's thread. `shutDown` deletes just the workers and attached helpers, so `closeAll` has
 * to finish first for tracked connections to be closed.
 */
#include "services/engine/relay/ConnectionWorkers.h"

#include "base/Async.h"
#include "services/engine/relay/ConnectionWorker.h"

#include <QPointer>
#include <algorithm>
#include <thread>

namespace {
// A stopped thread's loop ends at once; the wait is only a guard against a hung one.
constexpr unsigned long connectionWorkersJoinBoundMs = 2000;
// What the owner waits beyond the workers' own bound for their answers to come back.
constexpr Millis connectionWorkersAnswerMargin{500};
} // namespace

ConnectionWorkers::~ConnectionWorkers()
{
    shutDown();
}

// Qt's ideal thread count follows the process's CPU affinity.
int ConnectionWorkers::defaultCount()
{
    // With 8 usable cores this gives 7; with 1 to 3 it gives 2.
    return std::max(2, QThread::idealThreadCount() - 1);
}

int ConnectionWorkers::growthLimit(int startCount)
{
    // hardware_concurrency may return 0 when the count is unknown; the maximum then keeps
    // `startCount`.
    return std::max(startCount, int(std::thread::hardware_concurrency()));
}

void ConnectionWorkers::start(int count)
{
    shutDown();
    _limit = count > 0 ? growthLimit(count) : 0;
    for (int i = 0; i < count; ++i)
        _startOne();
    _cursor = 0;
}

void ConnectionWorkers::_startOne()
{
    Worker slot;
    slot.thread = new QThread();
    slot.thread->setObjectName(QStringLiteral("ConnectionWorker %1").arg(_workers.size()));
    slot.worker = new ConnectionWorker();
    slot.worker->moveToThread(slot.thread);
    slot.thread->start();
    _workers.push_back(std::move(slot));
    // Called after the slot is stored, so the callback can already use `thread` and `attach` with
    // this index.
    if (_onStarted)
        _onStarted(int(_workers.size()) - 1);
}

// Needs at least one running thread, since the index is taken modulo the count.
int ConnectionWorkers::next()
{
    const size_t count = _workers.size();
    for (size_t tried = 0; tried < count; ++tried) {
        const size_t index = _cursor++ % count;
        if (_workers[index].waiting->load(std::memory_order_relaxed) < behindAt)
            return int(index);
    }
    if (int(count) < _limit) {
        _startOne();
        return int(count);
    }
    return int(_cursor++ % count);
}

void ConnectionWorkers::_postCounted(int index, std::function<void()> job)
{
    const Worker& slot = _workers[size_t(index)];
    slot.waiting->fetch_add(1, std::memory_order_relaxed);
    QMetaObject::invokeMethod(
        slot.worker,
        [waiting = slot.waiting, job = std::move(job)] {
            // Lowered before the job runs, so a long job does not itself count as waiting. The
            // captured shared pointer keeps the counter alive even after the slot is gone.
            waiting->fetch_sub(1, std::memory_order_relaxed);
            job();
        },
        Qt::QueuedConnection);
}

void ConnectionWorkers::post(int index, std::function<void(ConnectionWorker&)> job)
{
    // The pointer is captured, not the slot, because growing the vector may move its slots.
    ConnectionWorker* worker = _workers[size_t(index)].worker;
    _postCounted(index, [worker, job = std::move(job)] { job(*worker); });
}

void ConnectionWorkers::attach(QObject* object, int index)
{
    Worker& slot = _workers[size_t(index)];
    object->moveToThread(slot.thread);
    slot.attached.push_back(object);
}

void ConnectionWorkers::forEachConnection(std::function<void(QObject*)> step)
{
    for (const Worker& slot : _workers) {
        ConnectionWorker* worker = slot.worker;
        QMetaObject::invokeMethod(worker, [worker, step] { worker->forEach(step); }, Qt::QueuedConnection);
    }
}

QCoro::Task<void> ConnectionWorkers::closeAll(std::function<void(QObject*)> beginClose, Millis bound)
{
    std::vector<QCoro::Task<void>> answers;
    QPointer<QObject> home = _home;
    for (const Worker& slot : _workers) {
        Async::Completer<> answered;
        ConnectionWorker* worker = slot.worker;
        // The completer is only ever completed on the owner's thread.
        QMetaObject::invokeMethod(
            worker,
            [worker, beginClose, bound, answered, home] {
                worker->closeAll(beginClose, bound, [answered, home] {
                    if (home)
                        QMetaObject::invokeMethod(home, [answered]() mutable { answered.complete(); },
                                                  Qt::QueuedConnection);
                });
            },
            Qt::QueuedConnection);
        // The completer is a parameter so that the coroutine frame owns a copy; a capture would
        // die with the temporary lambda.
        answers.push_back([](Async::Completer<> completer) -> QCoro::Task<void> {
            co_await completer.wait();
        }(answered));
    }
    if (!answers.empty())
        co_await Async::whenAll(std::move(answers), bound + connectionWorkersAnswerMargin);
}

void ConnectionWorkers::shutDown()
{
    for (Worker& slot : _workers) {
        for (QObject* object : slot.attached)
            object->deleteLater();
        slot.worker->deleteLater();
        // The thread deletes what waits for deletion as its loop ends.
        slot.thread->quit();
        // Destroying a QThread that still runs is fatal, so one that misses the bound is not
        // deleted.
        if (slot.thread->wait(connectionWorkersJoinBoundMs))
            delete slot.thread;
    }
    _workers.clear();
    _limit = 0;
}
