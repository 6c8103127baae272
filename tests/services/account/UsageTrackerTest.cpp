/*
 * Runs the usage tracker's periodic check against accounts signed in through a fixture and
 * compares the reported reasons, log lines and throttled mark with what each tier should give.
 * Byte totals are stored before the tracker loads them, and the listeners are replaced before each
 * test. A single check is made by starting tracking, waiting for the usageChecked signal and
 * stopping again. The tracker and the account service live on between tests, so the order of the
 * tests matters.
 */
#include "services/account/UsageTracker.h"
#include "services/account/UserServiceFixture.h"
#include "support/ConsoleCapture.h"
#include "support/LoopWaits.h"
#include "support/TestRegistry.h"

#include <QSignalSpy>
#include <QTest>

// The usage-limit watcher: what one check reports by tier, the throttled mark, the listener
// walk and the start and stop rules.
class UsageTrackerTest : public QObject
{
    Q_OBJECT

    UserServiceFixture _fixture;
    // Reasons are kept in the order they were reported, so comparisons also pin the order of the
    // limits within one check.
    QStringList _reasons;
    int _throttledCalls = 0;

    UsageTracker& tracker() { return UsageTracker::instance(); }

    // Runs exactly one periodic check.
    void runOneCheck()
    {
        // The spy has to exist before tracking starts. The wait ends at the first signal, and no
        // events are processed between it and the stop, so a second check cannot slip in even at a
        // 5 ms interval.
        QSignalSpy checked(&tracker(), &UsageTracker::usageChecked);
        tracker().startTracking();
        QVERIFY(checked.wait(5000));
        tracker().stopTracking();
        QCOMPARE(checked.count(), 1);
    }

private slots:
    void initTestCase()
    {
        _fixture.install();
        UserServiceFixture::service().setTimings(UserServiceFixture::quickTimings());
        // The totals must be in the preferences before a test has the tracker load them.
        UserServiceFixture::preferences().setInt("total_bytes_in", 1234);
        UserServiceFixture::preferences().setInt("total_bytes_out", 99);
        UserServiceFixture::initializeStore();
        tracker().setTimings({.checkInterval = Millis(5)});
    }

    void init()
    {
        _reasons.clear();
        _throttledCalls = 0;
        // Assigning a whole new list, not appending to it, drops the listeners of the test before,
        // which would otherwise record every reason twice.
        tracker().limitExceededListeners = {[this](const QString& reason) { _reasons << reason; }};
        tracker().speedThrottledListeners = {[this] { ++_throttledCalls; }};
    }

    void cleanup() { tracker().stopTracking(); }

    void defaultTimingsArePinned() { QCOMPARE(UsageTracker::Timings{}.checkInterval, Millis(10000)); }

    void initializeLoadsTheStoredTotals()
    {
        ConsoleCapture console(false);
        runTask(tracker().initialize());
        // A second load must leave the totals as they are; adding the stored values again would
        // give 2468 bytes in.
        runTask(tracker().initialize());
        QCOMPARE(tracker().totalBytesIn(), qint64(1234));
        QCOMPARE(tracker().totalBytesOut(), qint64(99));
        QVERIFY(console.contains("Loaded usage stats: In: 1234, Out: 99"));
    }

    // Declared before any test that signs in: the account service never goes back to having
    // no user once one was handed to it.
    void withoutAUserNothingIsReported()
    {
        // States the precondition: a user signed in by an earlier test would make the check below
        // report on that account.
        QVERIFY(!UserServiceFixture::service().currentUser());
        runOneCheck();
        QVERIFY(_reasons.isEmpty());
    }

    // Times are in seconds, while the warning column holds the minutes as logged, with an empty
    // text for no warning.
    void oneCheckReportsByTier_data()
    {
        QTest::addColumn<QString>("plan");
        QTest::addColumn<qint64>("freeTime");
        QTest::addColumn<qint64>("dailyLimit");
        QTest::addColumn<qint64>("dailyUsed");
        QTest::addColumn<bool>("dataUsedUp");
        QTest::addColumn<bool>("alreadyThrottled");
        QTest::addColumn<QStringList>("reasons");
        QTest::addColumn<QString>("warning");
        QTest::addColumn<int>("throttledCalls");

        const QStringList none;
        // Nothing is reported for premium, even with 600 of 60 seconds and the whole month used.
        QTest::newRow("premium, everything used up")
            << "Premium" << qint64(0) << qint64(60) << qint64(600) << true << false << none << "" << 0;
        QTest::newRow("free, 120 s left") << "Free" << qint64(120) << qint64(0) << qint64(0) << false << false << none
                                          << "2.0" << 0;
        // 115 s would round to 1.9 minutes, yet 2.0 is expected: the warning names the two-minute
        // mark, not the exact time left. At 110 s that mark is past and nothing is logged.
        QTest::newRow("free, 115 s left") << "Free" << qint64(115) << qint64(0) << qint64(0) << false << false << none
                                          << "2.0" << 0;
        QTest::newRow("free, 110 s left") << "Free" << qint64(110) << qint64(0) << qint64(0) << false << false << none
                                          << "" << 0;
        // The same holds for the half-minute mark: 25 s is logged as 0.5, not 0.4.
        QTest::newRow("free, 25 s left") << "Free" << qint64(25) << qint64(0) << qint64(0) << false << false << none
                                         << "0.5" << 0;
        // Used-up free time ends the matter for this check: the daily and monthly limits are
        // exceeded too, but neither is reported and the throttled listener stays silent.
        QTest::newRow("free, none left: free time only")
            << "Free" << qint64(0) << qint64(60) << qint64(600) << true << false << QStringList{"free_time"} << ""
            << 0;
        QTest::newRow("free, daily allowance used up")
            << "Free" << qint64(500) << qint64(100) << qint64(600) << false << false << QStringList{"daily_time"}
            << "" << 0;
        // 115 s would bring a warning on the free plan; this tier ignores the free-time figure.
        QTest::newRow("intermediate, no free-time handling")
            << "intermediate" << qint64(115) << qint64(10800) << qint64(0) << false << false << none << "" << 0;
        // Reaching a limit exactly, 10800 of 10800, counts as used up. Both reasons come from one
        // check, the daily one first.
        QTest::newRow("intermediate, day and month used up")
            << "intermediate" << qint64(0) << qint64(10800) << qint64(10800) << true << false
            << QStringList{"daily_time", "monthly_data"} << "" << 1;
        // The reason is reported again, but the throttled listener hears only of a change. A daily
        // limit of 0 means no limit here, or 0 of 0 would count as used up.
        QTest::newRow("basic, month used up while already throttled")
            << "basic" << qint64(500) << qint64(0) << qint64(0) << true << true << QStringList{"monthly_data"} << ""
            << 0;
    }

    void oneCheckReportsByTier()
    {
        QFETCH(QString, plan);
        QFETCH(qint64, freeTime);
        QFETCH(qint64, dailyLimit);
        QFETCH(qint64, dailyUsed);
        QFETCH(bool, dataUsedUp);
        QFETCH(bool, alreadyThrottled);
        QFETCH(QStringList, reasons);
        QFETCH(QString, warning);
        QFETCH(int, throttledCalls);

        // The fields are set after the sign-in and still reach the check, because the returned
        // pointer is the account the tracker looks at.
        auto user = UserServiceFixture::signIn(UserServiceFixture::makeUser("42", plan, "free"));
        user->freeTimeRemaining = freeTime;
        user->dailyTimeLimit = dailyLimit;
        user->dailyTimeUsed = dailyUsed;
        user->monthlyDataLimit = 1000;
        user->monthlyDataUsed = dataUsedUp ? 1000 : 0;
        user->speedThrottled = alreadyThrottled;

        ConsoleCapture console(false);
        runOneCheck();

        QCOMPARE(_reasons, reasons);
        QCOMPARE(_throttledCalls, throttledCalls);
        // The check sets the mark on the account itself when the monthly data is used up, and it
        // never clears a mark that was there.
        QCOMPARE(user->speedThrottled, alreadyThrottled || reasons.contains("monthly_data"));
        // Filtering leaves out the start and stop lines that each run also logs.
        const QStringList warnings = console.lines().filter("Free time warning");
        if (warning.isEmpty())
            QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join('\n')));
        else
            QCOMPARE(warnings, QStringList{"Free time warning: " + warning + " minutes remaining"});
    }

    void aConditionThatHoldsIsReportedAtEveryCheckButThrottlesOnce()
    {
        auto user = UserServiceFixture::signIn(UserServiceFixture::intermediateUser());
        user->monthlyDataLimit = 1000;
        user->monthlyDataUsed = 5000;
        user->speedThrottled = false;
        tracker().startTracking();
        // Three reports need at least three checks, since one check gives this reason once.
        QTRY_VERIFY(_reasons.size() >= 3);
        tracker().stopTracking();
        QCOMPARE(_reasons.count("monthly_data"), _reasons.size());
        // The first check sets speedThrottled, and the mark keeps later checks from telling this
        // listener again.
        QCOMPARE(_throttledCalls, 1);
    }

    // A listener that removes every listener while it is told: the walk goes on over the list
    // as it was, and the next check sees the new one.
    void listenersMayChangeTheListDuringTheWalk()
    {
        auto user = UserServiceFixture::signIn(UserServiceFixture::freeUser());
        user->freeTimeRemaining = 0;
        int secondCalls = 0;
        // The first listener empties the list that holds it and adds a replacement. A walk over
        // the live list would then be using destroyed entries.
        tracker().limitExceededListeners = {
            [this](const QString&) {
                tracker().limitExceededListeners.clear();
                tracker().limitExceededListeners.push_back([this](const QString& reason) { _reasons << reason; });
            },
            [&secondCalls](const QString&) { ++secondCalls; },
        };
        runOneCheck();
        // The second listener was still told although it had been removed, and the empty reasons
        // show that the replacement had to wait for the next check.
        QCOMPARE(secondCalls, 1);
        QVERIFY(_reasons.isEmpty());
        runOneCheck();
        QCOMPARE(_reasons, QStringList{"free_time"});
        QCOMPARE(secondCalls, 1);
    }

    void startAndStopAreIdempotent()
    {
        UserServiceFixture::signIn(UserServiceFixture::premiumUser()); // checks that log nothing
        ConsoleCapture console(false);
        // Stopping when nothing runs must not log, so the list compared below starts with the
        // first start.
        tracker().stopTracking();
        QVERIFY(console.lines().isEmpty());
        QSignalSpy checked(&tracker(), &UsageTracker::usageChecked);
        tracker().startTracking();
        // The repeated start adds no second "started" line.
        tracker().startTracking();
        QVERIFY(checked.wait(5000));
        tracker().stopTracking();
        QCOMPARE(console.lines(), (QStringList{"Usage tracking started", "Usage tracking stopped"}));
        const int checks = checked.count();
        // Waits three intervals, 15 ms, in which a timer that survived the stop would have raised
        // the count.
        QVERIFY(LoopWaits::timersDueWithinFired(tracker().timings().checkInterval * 3));
        QCOMPARE(checked.count(), checks);
    }
};

QV_REGISTER_TEST(UsageTrackerTest)
#include "UsageTrackerTest.moc"
