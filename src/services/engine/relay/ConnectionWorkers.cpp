#include "services/engine/relay/ConnectionWorkers.h"

#include "base/Async.h"
#include "services/engine/relay/ConnectionWorker.h"

#include <QPointer>
#include <algorithm>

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

int ConnectionWorkers::defaultCount()
{
    return std::max(1, QThread::idealThreadCount() - 1);
}

void ConnectionWorkers::start(int count)
{
    shutDown();
    for (int i = 0; i < count; ++i) {
        Worker slot;
        slot.thread = new QThread();
        slot.thread->setObjectName(QStringLiteral("ConnectionWorker %1").arg(i));
        slot.worker = new ConnectionWorker();
        slot.worker->moveToThread(slot.thread);
        slot.thread->start();
        _workers.push_back(std::move(slot));
    }
    _cursor = 0;
}

int ConnectionWorkers::next()
{
    const int index = int(_cursor % _workers.size());
    ++_cursor;
    return index;
}

void ConnectionWorkers::handOver(QObject* object, int index)
{
    ConnectionWorker* worker = _workers[size_t(index)].worker;
    // Made here, before the move: once moved the object may end at any moment over there.
    const QPointer<QObject> guard(object);
    object->moveToThread(worker->thread());
    QMetaObject::invokeMethod(worker, [worker, guard] { worker->track(guard); }, Qt::QueuedConnection);
}

void ConnectionWorkers::post(int index, std::function<void(ConnectionWorker&)> job)
{
    ConnectionWorker* worker = _workers[size_t(index)].worker;
    QMetaObject::invokeMethod(worker, [worker, job = std::move(job)] { job(*worker); }, Qt::QueuedConnection);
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
        if (slot.thread->wait(connectionWorkersJoinBoundMs))
            delete slot.thread;
    }
    _workers.clear();
}
