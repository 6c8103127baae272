#include "services/engine/relay/ConnectionWorker.h"
#include "services/engine/relay/ConnectionWorkers.h"
#include "support/TestRegistry.h"

#include <QAbstractEventDispatcher>
#include <QObject>
#include <QSemaphore>
#include <QTest>
#include <sched.h>
#include <thread>

class ConnectionWorkersTest : public QObject
{
    Q_OBJECT

private slots:
    void cleanup()
    {
        if (_maskChanged)
            sched_setaffinity(0, sizeof _savedMask, &_savedMask);
        _maskChanged = false;
    }

    // Confined to one core, the pool still starts two threads, and may grow to as many as
    // the machine has cores.
    void anAffinityMaskDoesNotCollapseThePool()
    {
        QCOMPARE(sched_getaffinity(0, sizeof _savedMask, &_savedMask), 0);
        cpu_set_t one;
        CPU_ZERO(&one);
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
            if (CPU_ISSET(cpu, &_savedMask)) {
                CPU_SET(cpu, &one);
                break;
            }
        }
        QCOMPARE(sched_setaffinity(0, sizeof one, &one), 0);
        _maskChanged = true;
        QCOMPARE(ConnectionWorkers::defaultCount(), 2);
        QCOMPARE(ConnectionWorkers::growthLimit(2), std::max(2, int(std::thread::hardware_concurrency())));
    }

    // While every thread is behind with what it was handed, the next connection gets a new
    // thread; once the pool is at its limit, the threads take turns again.
    void growsWhileEveryThreadIsBehind()
    {
        QObject home;
        ConnectionWorkers workers(&home);
        workers.start(1);
        const int limit = ConnectionWorkers::growthLimit(1);
        QSemaphore release;
        const auto holdUp = [&release](ConnectionWorker&) { release.acquire(); };
        // One job holds the thread up; those behind it have not started.
        const int jobs = ConnectionWorkers::behindAt + 1;
        QCOMPARE(workers.next(), 0);
        for (int i = 0; i < jobs; ++i)
            workers.post(0, holdUp);
        if (limit > 1) {
            QCOMPARE(workers.next(), 1);
            QCOMPARE(workers.count(), 2);
        }
        // Every thread held up: the pool grows to its limit and no further.
        for (int index = 1; index < workers.count(); ++index) {
            for (int i = 0; i < jobs; ++i)
                workers.post(index, holdUp);
        }
        while (workers.count() < limit) {
            const int index = workers.next();
            QCOMPARE(index, workers.count() - 1);
            for (int i = 0; i < jobs; ++i)
                workers.post(index, holdUp);
        }
        workers.next();
        QCOMPARE(workers.count(), limit);
        release.release(limit * jobs);
        workers.shutDown();
    }

    // A worker's loop is Qt's own, not GLib's, which wakes itself for every socket notifier a
    // connection adds or removes.
    void aWorkerRunsQtsOwnEventLoop()
    {
        QObject home;
        ConnectionWorkers workers(&home);
        workers.start(1);
        QSemaphore answered;
        QByteArray dispatcher;
        workers.post(0, [&](ConnectionWorker&) {
            dispatcher = QAbstractEventDispatcher::instance()->metaObject()->className();
            answered.release();
        });
        answered.acquire();
        workers.shutDown();
        QVERIFY2(!dispatcher.contains("Glib"), dispatcher.constData());
    }

private:
    cpu_set_t _savedMask{};
    bool _maskChanged = false;
};

QV_REGISTER_TEST(ConnectionWorkersTest)
#include "ConnectionWorkersTest.moc"
