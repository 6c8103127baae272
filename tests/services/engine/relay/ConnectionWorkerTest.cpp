#include "services/engine/relay/ConnectionWorker.h"
#include "support/TestRegistry.h"

#include <QTest>
#include <memory>
#include <vector>

class ConnectionWorkerTest : public QObject
{
    Q_OBJECT

private slots:
    // A long session of short connections: the guards of the ended ones are swept out as new
    // ones come, so what the worker holds follows the live connections, not all there were.
    void endedConnectionsDoNotPileUp()
    {
        ConnectionWorker worker;
        std::vector<std::unique_ptr<QObject>> live;
        for (int i = 0; i < 8; ++i) {
            live.push_back(std::make_unique<QObject>());
            worker.track(live.back().get());
        }
        for (int i = 0; i < 100000; ++i) {
            QObject shortLived;
            worker.track(&shortLived);
        }
        QVERIFY2(worker.heldGuards() <= 128, qPrintable(QString::number(worker.heldGuards())));
        QCOMPARE(worker.liveCount(), 8);
    }
};

QV_REGISTER_TEST(ConnectionWorkerTest)
#include "ConnectionWorkerTest.moc"
