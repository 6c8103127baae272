/*
 * Drives the shared BandwidthManager through its periodic check and through direct calls, using
 * real timers shortened to a few milliseconds. Accounts are built in memory, and the throttling
 * callback appends each decision to a list that the tests compare with expected pairs of flag and
 * speed. The manager is one instance for the whole run, so the callback is set anew before each
 * test and monitoring is stopped after it. Server limits go in as Mbps and come out as Kbps: 10
 * becomes 10000.
 */
#include "models/User.h"
#include "services/account/BandwidthManager.h"
#include "support/ConsoleCapture.h"
#include "support/LoopWaits.h"
#include "support/TestRegistry.h"

#include <QTest>
#include <memory>

namespace {
// The flag and the volume agree here: 10 of 1000 used when unthrottled, 1000 of 1000 when
// throttled. Tests that later change only monthlyDataUsed make the two disagree, which gives the
// next check something to flip.
std::shared_ptr<User> account(const QString& plan, bool speedThrottled = false)
{
    auto user = std::make_shared<User>();
    user->id = "7";
    user->subscriptionPlan = plan;
    user->speedThrottled = speedThrottled;
    user->monthlyDataLimit = 1000;
    // A quota-throttled account has used its volume up.
    user->monthlyDataUsed = speedThrottled ? 1000 : 10;
    return user;
}

struct Decision
{
    bool throttled = false;
    qint64 speedKbps = 0;
    bool operator==(const Decision& other) const
    {
        return throttled == other.throttled && speedKbps == other.speedKbps;
    }
};

// QCOMPARE finds this overload through the namespace of Decision, so both must stay in the same
// one for a failure to print the values.
char* toString(const Decision& decision)
{
    return QTest::toString(QStringLiteral("%1 at %2").arg(decision.throttled).arg(decision.speedKbps));
}
} // namespace

// The throttling policy: the state a start sets, the periodic decisions by tier and monthly
// data, the one callback slot, and restarts.
class BandwidthManagerTest : public QObject
{
    Q_OBJECT

    std::vector<Decision> _decisions;
    BandwidthManager& policy() { return BandwidthManager::instance(); }

    // Lets enough periodic checks run that one more would have shown.
    void letChecksRun() { QVERIFY(LoopWaits::timersDueWithinFired(policy().timings().monitorInterval * 3)); }

private slots:
    // Set once, as the shared instance keeps its timings between tests. With the default of 60000
    // ms the QTRY waits would run out before the first check.
    void initTestCase() { policy().setTimings({.monitorInterval = Millis(5)}); }

    void init()
    {
        _decisions.clear();
        // Set before every test and data row because one test empties the slot.
        policy().onThrottlingChanged = [this](bool throttled, qint64 speed) { _decisions.push_back({throttled, speed}); };
    }

    // A timer left running would add its decisions to the list of the next test.
    void cleanup() { policy().stopMonitoring(); }

    // Reads a freshly built Timings, since the manager's own were already shortened in
    // initTestCase.
    void defaultTimingsArePinned() { QCOMPARE(BandwidthManager::Timings{}.monitorInterval, Millis(60000)); }

    void aStartSetsTheStateWithoutTellingTheCallback_data()
    {
        QTest::addColumn<QString>("plan");
        QTest::addColumn<bool>("speedThrottled");
        QTest::addColumn<qint64>("defaultMbps");
        QTest::addColumn<qint64>("reducedMbps");
        QTest::addColumn<bool>("throttled");
        QTest::addColumn<qint64>("speedKbps");
        // The reduced limit applies although the account has volume left: 10 Mbps gives 10000
        // Kbps, not the 100000 of the default limit.
        QTest::newRow("free: always reduced") << "Free" << false << qint64(100) << qint64(10) << true << qint64(10000);
        QTest::newRow("intermediate: always reduced")
            << "intermediate" << false << qint64(100) << qint64(10) << true << qint64(10000);
        QTest::newRow("premium within its data") << "Premium" << false << qint64(100) << qint64(10) << false
                                                 << qint64(100000);
        QTest::newRow("premium on used-up data") << "Premium" << true << qint64(100) << qint64(10) << true
                                                 << qint64(10000);
        // Missing limits change the speed only: a free account still counts as throttled, at speed
        // 0.
        QTest::newRow("no server limits") << "Free" << false << qint64(0) << qint64(0) << true << qint64(0);
    }

    void aStartSetsTheStateWithoutTellingTheCallback()
    {
        QFETCH(QString, plan);
        QFETCH(bool, speedThrottled);
        QFETCH(qint64, defaultMbps);
        QFETCH(qint64, reducedMbps);
        QFETCH(bool, throttled);
        QFETCH(qint64, speedKbps);
        policy().startMonitoringWithServerLimits(account(plan, speedThrottled), defaultMbps, reducedMbps);
        QCOMPARE(policy().isThrottled(), throttled);
        QCOMPARE(policy().throttledSpeedKbps(), speedKbps);
        QVERIFY(policy().isMonitoring());
        letChecksRun();
        QVERIFY(_decisions.empty()); // the state already matches the account: no check changes it
    }

    // A premium account crossing its monthly volume: one call each way, none in between. The
    // policy's timer keeps the account alive on its own.
    void premiumAccountFlipsOnceEachWay()
    {
        auto user = account("Premium");
        std::weak_ptr<User> watched = user;
        policy().startMonitoringWithServerLimits(user, 100, 10);
        // Raised after the start, so the state began as unthrottled. Using exactly the limit, 1000
        // of 1000, already counts as used up.
        user->monthlyDataUsed = user->monthlyDataLimit;
        // From here the timer holds the only strong reference, so the weak pointer shows when the
        // account is released.
        user.reset();
        QTRY_COMPARE(_decisions.size(), size_t(1));
        QCOMPARE(_decisions[0], (Decision{true, 10000}));
        letChecksRun();
        QCOMPARE(_decisions.size(), size_t(1));

        watched.lock()->monthlyDataUsed = 0; // the backend reset the month
        QTRY_COMPARE(_decisions.size(), size_t(2));
        // Lifting the throttle still reports the reduced speed of 10000, not the default of
        // 100000; a listener has to look at the flag first.
        QCOMPARE(_decisions[1], (Decision{false, 10000}));
        QVERIFY(!policy().isThrottled());
        policy().stopMonitoring();
        QTRY_VERIFY(watched.expired()); // released with the timer
    }

    void withoutServerLimitsEveryDecisionCarriesSpeedZero()
    {
        auto user = account("Premium", true);
        // The flag says throttled while no volume is used. The start goes by the flag and the
        // check by the volume, so the first check lifts the throttle and reports it once.
        user->monthlyDataUsed = 0;
        policy().startMonitoringWithServerLimits(user, 0, 0);
        QCOMPARE(policy().throttledSpeedKbps(), qint64(0));
        QTRY_COMPARE(_decisions.size(), size_t(1)); // within its data again
        QCOMPARE(_decisions[0], (Decision{false, 0}));
    }

    void aFreeAccountSwitchedOffIsCappedAgain()
    {
        auto user = account("Free");
        policy().startMonitoringWithServerLimits(user, 100, 20);
        // The direct call changes the manager's state without touching the monitored free account,
        // so the next check finds the two at odds.
        policy().applyThrottlingWithSpeed(*account("Premium"), 0); // something set it to normal
        // Applying calls the callback itself. That decision is dropped so that only the one made
        // by the check is counted.
        _decisions.clear();
        QTRY_COMPARE(_decisions.size(), size_t(1));
        // The check restores the reduced limit given at the start, 20 Mbps as 20000 Kbps, not the
        // 0 just applied.
        QCOMPARE(_decisions[0], (Decision{true, 20000}));
        letChecksRun();
        QCOMPARE(_decisions.size(), size_t(1));
    }

    void aNewStartReplacesTheRunningCheck()
    {
        auto exhausted = account("Premium");
        // The volume is used up but the flag is not set, so a check still running for this account
        // would report a throttle and fill the list.
        exhausted->monthlyDataUsed = exhausted->monthlyDataLimit;
        policy().startMonitoringWithServerLimits(exhausted, 100, 10);
        policy().startMonitoringWithServerLimits(account("Premium"), 100, 10);
        letChecksRun();
        QVERIFY(_decisions.empty()); // only the second account is checked
    }

    void applyDecidesByTierAndQuota_data()
    {
        QTest::addColumn<QString>("plan");
        QTest::addColumn<bool>("speedThrottled");
        QTest::addColumn<bool>("throttled");
        QTest::newRow("premium within its data") << "Premium" << false << false;
        QTest::newRow("premium on used-up data") << "Premium" << true << true;
        QTest::newRow("free") << "Free" << false << true;
        QTest::newRow("basic") << "basic" << false << true;
    }

    void applyDecidesByTierAndQuota()
    {
        QFETCH(QString, plan);
        QFETCH(bool, speedThrottled);
        QFETCH(bool, throttled);
        ConsoleCapture console(false);
        // The speed is already in Kbps here and is passed on unchanged, also when the decision is
        // not to throttle. Each call tells the callback once.
        policy().applyThrottlingWithSpeed(*account(plan, speedThrottled), 7000);
        QCOMPARE(_decisions.size(), size_t(1));
        QCOMPARE(_decisions[0], (Decision{throttled, 7000}));
        QCOMPARE(policy().isThrottled(), throttled);
        QCOMPARE(policy().throttledSpeedKbps(), qint64(7000));
        // The callback has acted before the decision is logged.
        QCOMPARE(console.lines().last(), QStringLiteral("BandwidthManager: Throttling %1 at 7000 Kbps")
                                             .arg(throttled ? "enabled" : "disabled"));
    }

    void withoutACallbackDecisionsAreOnlyRecorded()
    {
        policy().onThrottlingChanged = nullptr;
        // With the slot empty the call must still succeed and update the state that the getters
        // return.
        policy().applyThrottlingWithSpeed(*account("Free"), 3000);
        QVERIFY(policy().isThrottled());
        QCOMPARE(policy().throttledSpeedKbps(), qint64(3000));
    }

    void aStopWithoutATimerStillLogs()
    {
        // Makes sure no timer is left before the capture begins, so the logged line can only come
        // from the second stop.
        policy().stopMonitoring();
        ConsoleCapture console(false);
        policy().stopMonitoring();
        QVERIFY(console.contains("BandwidthManager: Stopped monitoring"));
        QVERIFY(!policy().isMonitoring());
    }
};

QV_REGISTER_TEST(BandwidthManagerTest)
#include "BandwidthManagerTest.moc"
