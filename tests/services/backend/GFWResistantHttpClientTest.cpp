#include "services/backend/GFWResistantHttpClient.h"
#include "support/ConsoleCapture.h"
#include "support/TestCoro.h"
#include "support/TestPlatform.h"
#include "support/TestRegistry.h"

#include <QTest>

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
        client.setTimings({.poolCleanupPeriod = Millis(5), .connectionTimeout = Millis(30000)});
        ConsoleCapture console(false);
        runTask(client.initialize());
        runTask(client.initialize());
        QCOMPARE(console.lines().count("[GFW] HTTP client initialized with connection pooling"), 1);
        QVERIFY(client.isPoolCleanupRunning());
        QTest::qWait(20); // a few clean-up periods over the empty pool
        QCOMPARE(client.idleConnectionCount(), 0);
    }

private:
    std::unique_ptr<TestPlatform> _platform;
};

QV_REGISTER_TEST(GFWResistantHttpClientTest)
#include "GFWResistantHttpClientTest.moc"
