/*
 * Checks the default timings of GFWResistantHttpClient and that a second initialize() changes
 * nothing, with the clean-up timer running over an empty pool. The client is a singleton and keeps
 * the short period set here.
 */
#include "services/backend/GFWResistantHttpClient.h"
#include "support/ConsoleCapture.h"
#include "support/TestCoro.h"
#include "support/TestPlatform.h"
#include "support/TestRegistry.h"

#include <QSignalSpy>
#include <QTest>
#include <QTimer>

class GFWResistantHttpClientTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { _platform = TestPlatform::install(); }

    void defaultTimingsArePinned()
    {
        const GFWResistantHttpClient::Timings defaults;
        QCOMPARE(defaults.poolCleanupPeriod, Millis(60000));
        QCOMPARE(defaults.connectionTimeout, Millis(30000));
    }

    void initializesOnceAndStaysIdle()
    {
        GFWResistantHttpClient& client = GFWResistantHttpClient::instance();
        // Comes before initialize(); at the default of one minute the wait for three clean-ups
        // would run out.
        client.setTimings({.poolCleanupPeriod = Millis(5), .connectionTimeout = Millis(30000)});
        ConsoleCapture console(false);
        runTask(client.initialize());
        runTask(client.initialize());
        // Exactly one line from two calls shows that the second one returned without setting up
        // again.
        QCOMPARE(console.lines().count("[GFW] HTTP client initialized with connection pooling"), 1);
        QVERIFY(client.isPoolCleanupRunning());
        // A few clean-up runs over the empty pool (each timeout runs the clean-up first).
        QSignalSpy cleanups(client.findChild<QTimer*>(QString(), Qt::FindDirectChildrenOnly), &QTimer::timeout);
        QTRY_VERIFY(cleanups.count() >= 3);
        QCOMPARE(client.idleConnectionCount(), 0);
    }

private:
    std::unique_ptr<TestPlatform> _platform;
};

QV_REGISTER_TEST(GFWResistantHttpClientTest)
#include "GFWResistantHttpClientTest.moc"
