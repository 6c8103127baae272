/*
 * Checks the default timings of EnhancedApiService and that initialising it twice leaves one set
 * of interceptors and headers, a running clean-up timer and no output. The service is a singleton,
 * so timings set here stay in force after the test.
 */
#include "services/backend/EnhancedApiService.h"
#include "support/ConsoleCapture.h"
#include "support/TestCoro.h"
#include "support/TestPlatform.h"
#include "support/TestRegistry.h"
#include "logging/DebugConfig.h"

#include <QSignalSpy>
#include <QTest>
#include <QTimer>

class EnhancedApiServiceTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { _platform = TestPlatform::install(); }
    // The channel's lambda holds a reference to a list local to the test. Qt Test calls cleanup()
    // after a failed test too, so the lambda is replaced in either case.
    void cleanup() { DebugConfig::setChannel({}); }

    void defaultTimingsArePinned()
    {
        const EnhancedApiService::Timings defaults;
        QCOMPARE(defaults.cacheCleanupPeriod, Millis(600000));
        QCOMPARE(defaults.requestTimeout, Millis(30000));
    }

    void initializesOnceWithoutAnyOutput()
    {
        QStringList developerLines;
        DebugConfig::setChannel([&](const QString& line, int, const QString&) { developerLines << line; });
        EnhancedApiService& service = EnhancedApiService::instance();
        // Set before initialize(), with 5 ms in place of ten minutes so that three clean-ups fit
        // into the wait below.
        service.setTimings({.cacheCleanupPeriod = Millis(5), .requestTimeout = Millis(30000)});
        ConsoleCapture console(false);
        runTask(service.initialize());
        runTask(service.initialize());

        QVERIFY(service.isCacheCleanupRunning());
        // Counted after two initialize() calls, so a second registration would show up as extra
        // entries.
        QCOMPARE(service.interceptorCount(), 2);
        QCOMPARE(service.defaultHeaders().size(), 3);
        QCOMPARE(service.defaultHeaders().at(2).second, QByteArray("Quorvia/1.0.0"));
        QSignalSpy cleanups(service.findChild<QTimer*>(QString(), Qt::FindDirectChildrenOnly), &QTimer::timeout); // runs the clean-up first
        QTRY_VERIFY(cleanups.count() >= 3);
        QCOMPARE(service.cachedResponseCount(), 0);
        QVERIFY(console.lines().isEmpty());
        QVERIFY(developerLines.isEmpty()); // the developer log emits error-level lines only
    }

private:
    std::unique_ptr<TestPlatform> _platform;
};

QV_REGISTER_TEST(EnhancedApiServiceTest)
#include "EnhancedApiServiceTest.moc"
