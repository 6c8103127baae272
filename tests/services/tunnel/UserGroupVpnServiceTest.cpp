/*
 * Drives the tunnel facade through connects, disconnects, limit reports and status changes, and
 * reads the outcome from the calls the fake tunnel recorded, the account's fields and the console
 * lines. The account service, usage watcher and policy are shared instances, so init puts
 * intervals back and cleanup stops them before the facade and the fake are destroyed. The limit,
 * reward, check and monitor intervals rest at an hour until a case shortens the one it needs. The
 * cases run in declared order, on which the pre-login case depends.
 */
#include "services/account/BandwidthManager.h"
#include "services/account/UsageTracker.h"
#include "services/account/UserServiceFixture.h"
#include "services/tunnel/UserGroupVpnService.h"
#include "support/ConsoleCapture.h"
#include "support/FakeTunnelService.h"
#include "support/LoopWaits.h"
#include "support/TestRegistry.h"

#include <QSignalSpy>
#include <QTest>
#include <memory>

namespace {
// Stands for a limit the server does not state, which has to differ from a stated 0. In the speed
// table it also means that no first cap is expected.
const qint64 absent = -1;

std::optional<qint64> limit(qint64 value)
{
    return value == absent ? std::nullopt : std::optional<qint64>(value);
}

// The two kinds of server differ in id, "p1" and "f1", so a case can tell from currentServer()
// which connect the facade is on.
Server server(bool premium, qint64 defaultMbps = absent, qint64 reducedMbps = absent)
{
    return Server{.id = premium ? "p1" : "f1",
                  .name = premium ? "Tokyo Premium" : "Tokyo",
                  .host = "203.0.113.7",
                  .isPremium = premium,
                  .vpnType = "vless",
                  .defaultSpeedLimit = limit(defaultMbps),
                  .reducedSpeedLimit = limit(reducedMbps)};
}

// Makes a throttle call comparable and readable as text in a failure message: call(true, 5000)
// gives "on:5000" and call(false, 0) gives "off:0".
QString call(bool enabled, qint64 speed)
{
    return QStringLiteral("%1:%2").arg(enabled ? "on" : "off").arg(speed);
}

// Both arguments are taken by value, so the coroutine frame keeps them alive after launch() has
// returned. The slot stays empty until the task ends, and an empty slot therefore means the
// operation is still running.
QCoro::Task<> storeResult(QCoro::Task<bool> task, std::shared_ptr<std::optional<bool>> out)
{
    *out = co_await std::move(task);
}

// Starts an operation without waiting for it; the result lands in the returned slot.
std::shared_ptr<std::optional<bool>> launch(QCoro::Task<bool> task)
{
    auto out = std::make_shared<std::optional<bool>>();
    // A QCoro task starts at once and runs up to its first real wait, so the operation is already
    // under way when launch() returns. Dropping the returned task does not stop it.
    storeResult(std::move(task), out);
    return out;
}
} // namespace

// The tunnel facade over a scripted tunnel service and the real account service, usage
// watcher and throttling policy: admission, the speed caps, the limit-driven disconnects,
// the pre-login tunnel, and the serialisation of connects and disconnects.
class UserGroupVpnServiceTest : public QObject
{
    Q_OBJECT

    UserServiceFixture _fixture;
    // Declared before the facade, which is built on a reference to it, so that the facade is also
    // destroyed first when the members go.
    std::unique_ptr<FakeTunnelService> _tunnel;
    std::unique_ptr<UserGroupVpnService> _facade;

    // An hour, far longer than a case lasts, which keeps a timer silent unless the case asks for
    // it.
    static constexpr Millis longInterval{3600000};
    static constexpr Millis quickInterval{5};

    static UserService& accounts() { return UserServiceFixture::service(); }
    static UsageTracker& watcher() { return UsageTracker::instance(); }
    static BandwidthManager& policy() { return BandwidthManager::instance(); }

    // The two 300 ms bounds are waited out in full by the cases that hold a connect or a
    // disconnect open, so raising them lengthens those cases directly.
    static UserGroupVpnService::Timings quickTimings()
    {
        return {.limitCheckInterval = longInterval,
                .rewardInterval = longInterval,
                .pendingOperationWait = Millis(300),
                .runningDisconnectWait = Millis(300),
                .reconnectPause = Millis(1)};
    }

    // Signs in user 42 with the daily and monthly counters at zero, so that a case starts away
    // from its limits unless it passes a freeTime of 0. The services read the returned object
    // itself: writing to its fields while the tunnel is up is how the cases use up time or data.
    // The monthly limit and the throttled speed stay as makeUser() gave them.
    std::shared_ptr<User> signIn(const QString& plan, qint64 freeTime = 3600)
    {
        auto user = UserServiceFixture::signIn(UserServiceFixture::makeUser("42", plan, "free"));
        user->freeTimeRemaining = freeTime;
        user->dailyTimeLimit = 0;
        user->dailyTimeUsed = 0;
        user->monthlyDataUsed = 0;
        user->speedThrottled = false;
        return user;
    }

    // Runs the task to its end and returns its result. True does not yet mean that isConnected()
    // holds, because the facade hears of the status in a later step of the event loop.
    bool connectTo(const Server& target)
    {
        return runTask(_facade->connect(target, {}));
    }

    // A check that fails in here returns from this helper and not from the calling case, which is
    // marked as failed but goes on with its next line.
    void connectAndWaitUp(const Server& target)
    {
        QVERIFY(connectTo(target));
        QTRY_VERIFY(_facade->isConnected());
    }

    // Selects calls by how many connects the fake had seen when they came: 0 gives the caps set
    // before the tunnel was asked for, 1 those set after the first connect call and before a
    // second.
    QStringList throttleCalls(size_t connectsBefore) const
    {
        QStringList calls;
        for (const auto& entry : _tunnel->throttleCalls)
            if (entry.connectsBefore == connectsBefore)
                calls << call(entry.enabled, entry.speedKbps);
        return calls;
    }

private slots:
    void initTestCase()
    {
        _fixture.install();
        accounts().setTimings(UserServiceFixture::quickTimings());
        UserServiceFixture::initializeStore();
        _fixture.backend->setAnswer(FakeBackend::admin("/user_group_api/update_usage"),
                                    FakeBackend::Answer::json({{"success", true}}));
        _fixture.backend->setAnswer(FakeBackend::admin("/api/user/sync_time"),
                                    FakeBackend::Answer::json({{"success", true}}));
    }

    void init()
    {
        // The watcher and the policy outlive the case, so an interval that an earlier one
        // shortened has to be put back before this facade can start them.
        watcher().setTimings({.checkInterval = longInterval});
        policy().setTimings({.monitorInterval = longInterval});
        _tunnel = std::make_unique<FakeTunnelService>();
        _facade = std::make_unique<UserGroupVpnService>(*_tunnel, accounts(), watcher(), policy());
        _facade->setTimings(quickTimings());
        runTask(_facade->initialize());
    }

    // The order matters. Held connects and disconnects are released first, since an operation
    // waiting on them could not end; then both sides are waited for; then the shared services are
    // stopped, and the facade goes before the tunnel it refers to.
    void cleanup()
    {
        // The variable belongs to the whole process, so a value left set would change the cases
        // that follow. Doing this here covers a case that failed halfway as well.
        qunsetenv("QV_DISABLE_AUTO_DISCONNECT");
        _tunnel->releaseConnects();
        _tunnel->releaseDisconnects();
        QTRY_VERIFY(!_facade->hasPendingOperation());
        // An idle facade does not prove that the fake has finished its own disconnects, so its
        // count is waited for separately.
        QTRY_COMPARE(_tunnel->disconnectsRunning, 0);
        accounts().stopSession();
        accounts().setTimings(UserServiceFixture::quickTimings());
        watcher().stopTracking();
        policy().stopMonitoring();
        _facade.reset();
        _tunnel.reset();
    }

    void defaultTimingsArePinned()
    {
        // Read from a default-constructed value, because the timings of the facade itself were
        // already shortened in init.
        const UserGroupVpnService::Timings defaults;
        QCOMPARE(defaults.limitCheckInterval, Millis(10000));
        QCOMPARE(defaults.rewardInterval, Millis(60000));
        QCOMPARE(defaults.pendingOperationWait, Millis(10000));
        QCOMPARE(defaults.runningDisconnectWait, Millis(8000));
        QCOMPARE(defaults.reconnectPause, Millis(500));
    }

    // Declared before any test that signs in: the account service never goes back to having
    // no user once one was handed to it.
    void preLoginTunnelRunsWithoutAccountPolicy()
    {
        QVERIFY(!accounts().currentUser());
        ConsoleCapture console(false);
        // The server states limits of 100 and 10 Mbit/s, so the missing caps below come from the
        // missing account and not from a server without limits.
        QVERIFY(connectTo(server(true, 100, 10)));
        QTRY_VERIFY(_facade->isConnected());

        QVERIFY(console.contains("UserGroupVpnService: No user logged in (temp pre-login VPN) — skipping usage "
                                 "tracking and bandwidth monitoring"));
        const auto& asked = _tunnel->connectCalls.at(0).options;
        // Without an account there is no speed to hand on: the tunnel is asked for 0 kbps and
        // marked throttled, yet no throttle call follows.
        QCOMPARE(asked.userSpeedKbps, 0);
        QVERIFY(asked.userThrottled);
        QVERIFY(_tunnel->throttleCalls.empty());
        QVERIFY(!watcher().isTracking());
        QVERIFY(!policy().isMonitoring());
        QVERIFY(!_facade->timersRunning());
        QVERIFY(console.contains("UserGroupVpnService: No user logged in (temp pre-login VPN) — skipping all timers"));

        // A sign-in on the pre-login tunnel starts no limit timers until the next connect.
        signIn("Free", 0);
        // Lets the events posted by the sign-in run first; checked any earlier, timers that are
        // not running would prove nothing.
        QVERIFY(LoopWaits::postedEventsDelivered());
        QVERIFY(!_facade->timersRunning());
    }

    // The first cap (before the tunnel exists), what the tunnel service is asked for, the
    // final cap after it came up and what ends up in the account.
    void speedCapsByTierLimitsAndQuota_data()
    {
        QTest::addColumn<QString>("plan");
        QTest::addColumn<bool>("quotaThrottled");
        QTest::addColumn<qint64>("accountKbps");
        QTest::addColumn<qint64>("defaultMbps");
        QTest::addColumn<qint64>("reducedMbps");
        QTest::addColumn<qint64>("firstCap");
        QTest::addColumn<QStringList>("beforeTunnel");
        QTest::addColumn<QString>("tunnelAsked");
        QTest::addColumn<QString>("finalCap");
        QTest::addColumn<QString>("account");

        // The cap is 5000 kbps although the server states 50 Mbit/s. The intermediate row below
        // reaches the same 5000 with 100 and 10 Mbit/s, so this fallback does not come from the
        // server's limits.
        QTest::newRow("free, no account speed, default-only server")
            << "Free" << false << qint64(0) << qint64(50) << absent << qint64(5000) << QStringList{call(true, 5000)}
            << "5000 throttled" << call(true, 5000) << "throttled 5000";
        QTest::newRow("free, account speed beats the server limits")
            << "Free" << false << qint64(3000) << qint64(100) << qint64(10) << qint64(3000)
            << QStringList{call(true, 3000)} << "3000 throttled" << call(true, 3000) << "throttled 3000";
        QTest::newRow("intermediate, no account speed")
            << "intermediate" << false << qint64(0) << qint64(100) << qint64(10) << qint64(5000)
            << QStringList{call(true, 5000)} << "5000 throttled" << call(true, 5000) << "throttled 5000";
        // No first cap and no call before the tunnel; the one call afterwards switches throttling
        // off. The account's 100 kbps still travels with the request, but marked normal, so it is
        // not applied as a cap.
        QTest::newRow("premium within its data: uncapped")
            << "Premium" << false << qint64(100) << qint64(100) << qint64(10) << absent << QStringList{}
            << "100 normal" << call(false, 0) << "normal 100";
        // With no reduced limit the default one is taken: 50 Mbit/s times 1000 gives 50000 kbps,
        // which replaces the account's own 100.
        QTest::newRow("premium on used-up data, default-only 50 Mbit/s")
            << "Premium" << true << qint64(100) << qint64(50) << absent << qint64(50000)
            << QStringList{call(true, 50000)} << "50000 throttled" << call(true, 50000) << "throttled 50000";
        // With both limits stated the reduced one wins: 10 times 1000 gives 10000 kbps, not the
        // 100000 of the default.
        QTest::newRow("premium on used-up data, reduced 10 Mbit/s")
            << "Premium" << true << qint64(100) << qint64(100) << qint64(10) << qint64(10000)
            << QStringList{call(true, 10000)} << "10000 throttled" << call(true, 10000) << "throttled 10000";
        // Here the two figures part: the facade announces 10000 and the policy holds it, while the
        // throttle call, the tunnel request and the account end at 2000.
        QTest::newRow("premium on used-up data, limits of 0 do not count")
            << "Premium" << true << qint64(0) << qint64(0) << qint64(0) << qint64(10000)
            << QStringList{call(true, 2000)} << "2000 throttled" << call(true, 2000) << "throttled 2000";
    }

    void speedCapsByTierLimitsAndQuota()
    {
        QFETCH(QString, plan);
        QFETCH(bool, quotaThrottled);
        QFETCH(qint64, accountKbps);
        QFETCH(qint64, defaultMbps);
        QFETCH(qint64, reducedMbps);
        QFETCH(qint64, firstCap);
        QFETCH(QStringList, beforeTunnel);
        QFETCH(QString, tunnelAsked);
        QFETCH(QString, finalCap);
        QFETCH(QString, account);

        auto user = signIn(plan);
        // Both fields are set before the connect because the caps are worked out from them. The
        // server's kind follows the plan, so only a premium account is sent to a premium server
        // here.
        user->speedThrottled = quotaThrottled;
        user->throttledSpeedKbps = accountKbps;
        ConsoleCapture console(false);
        QVERIFY(connectTo(server(user->isPremiumUser(), defaultMbps, reducedMbps)));

        const QStringList initial = console.lines().filter("UserGroupVpnService: Initial throttle: ");
        if (firstCap == absent) {
            QVERIFY(initial.isEmpty());
        } else {
            QCOMPARE(initial.size(), 1);
            QVERIFY2(initial[0].startsWith(QStringLiteral("UserGroupVpnService: Initial throttle: %1 kbps").arg(firstCap)),
                     qPrintable(initial[0]));
            QCOMPARE(policy().throttledSpeedKbps(), firstCap); // the speed the policy handed on
        }
        QCOMPARE(throttleCalls(0), beforeTunnel);
        QCOMPARE(_tunnel->connectCalls.size(), size_t(1));
        const auto& asked = _tunnel->connectCalls[0].options;
        QCOMPARE(QStringLiteral("%1 %2").arg(asked.userSpeedKbps).arg(asked.userThrottled ? "throttled" : "normal"),
                 tunnelAsked);
        // Exactly one call after the tunnel was asked for, so a final cap that is set twice fails
        // as well as a wrong one.
        QCOMPARE(throttleCalls(1), QStringList{finalCap});
        // The cap is written back to the account: the first row signs in unthrottled at 0 kbps and
        // ends as "throttled 5000".
        QCOMPARE(QStringLiteral("%1 %2").arg(user->speedThrottled ? "throttled" : "normal").arg(user->throttledSpeedKbps),
                 account);
        QVERIFY(watcher().isTracking());
        QVERIFY(policy().isMonitoring());
    }

    void admissionToPremiumServers_data()
    {
        QTest::addColumn<QString>("plan");
        QTest::addColumn<qint64>("freeTime");
        QTest::addColumn<qint64>("dailyLimit");
        QTest::addColumn<qint64>("dailyUsed");
        QTest::addColumn<bool>("premiumServer");
        QTest::addColumn<QString>("refusal");

        // The two refusals differ by the daily limit. With a limit of 0 and no free time there is
        // nothing to use, while 3600 used of 3600 is an allowance that has run out; equality
        // already counts as used up.
        QTest::newRow("no premium time at all")
            << "Free" << qint64(0) << qint64(0) << qint64(0) << true
            << "UserGroupVpnService: No premium time available. User needs to check in first.";
        QTest::newRow("daily allowance used up")
            << "intermediate" << qint64(0) << qint64(3600) << qint64(3600) << true
            << "UserGroupVpnService: Daily premium time limit exceeded, connection aborted.";
        QTest::newRow("free time left") << "Free" << qint64(60) << qint64(0) << qint64(0) << true << "";
        // The same empty account as in the first row, admitted because the server is not premium.
        // In the row after it the premium account lifts the check instead.
        QTest::newRow("non-premium server, no time left") << "Free" << qint64(0) << qint64(0) << qint64(0) << false << "";
        QTest::newRow("premium account, no time left") << "Premium" << qint64(0) << qint64(0) << qint64(0) << true << "";
    }

    void admissionToPremiumServers()
    {
        QFETCH(QString, plan);
        QFETCH(qint64, freeTime);
        QFETCH(qint64, dailyLimit);
        QFETCH(qint64, dailyUsed);
        QFETCH(bool, premiumServer);
        QFETCH(QString, refusal);

        auto user = signIn(plan, freeTime);
        user->dailyTimeLimit = dailyLimit;
        user->dailyTimeUsed = dailyUsed;
        // Left running by an earlier tunnel: a refusal must not leave them counting.
        accounts().startSession(std::nullopt, premiumServer);
        watcher().startTracking();
        ConsoleCapture console(false);

        const bool connected = connectTo(server(premiumServer));

        QCOMPARE(connected, refusal.isEmpty());
        // Admitted rows end here; what follows checks the cleaning up after a refusal.
        if (refusal.isEmpty()) {
            QCOMPARE(_tunnel->connectCalls.size(), size_t(1));
            return;
        }
        QVERIFY(console.lines().contains(refusal));
        // The refusal comes before the tunnel service is asked, so there is no tunnel to take
        // down, only the session and the watcher to stop.
        QVERIFY(_tunnel->connectCalls.empty());
        QVERIFY(!accounts().isTracking());
        QVERIFY(!watcher().isTracking());
        QVERIFY(!_facade->isConnecting());
        QVERIFY(!_facade->hasPendingOperation());
    }

    // The three reporters of a used-up daily time: the account service's session clock, the
    // usage watcher and the facade's own check. Each ends the tunnel only on a premium server
    // for a non-premium account, and only logs when QV_DISABLE_AUTO_DISCONNECT is "1".
    void usedUpTimeEndsThePremiumTunnel_data()
    {
        QTest::addColumn<QString>("reporter");
        QTest::addColumn<QString>("plan");
        QTest::addColumn<bool>("premiumServer");
        QTest::addColumn<QByteArray>("switchValue");
        QTest::addColumn<QString>("line");
        QTest::addColumn<bool>("disconnects");

        const QString clockLine = "Limit exceeded callback received, disconnecting";
        const QString clockOff = "Limit exceeded callback received, but auto-disconnect is disabled";
        const QString watcherLine = "Usage limit exceeded (free_time) received, disconnecting";
        const QString watcherOff = "Usage limit exceeded (free_time) received, but auto-disconnect is disabled";
        const QString checkLine = "Daily time limit exceeded during connection, disconnecting";
        const QString checkOff = "Daily time limit exceeded during connection, but auto-disconnect is disabled";
        // Three reporters with four rows each make 12, and the intermediate account adds one more.
        // The first tuple element is a const char*, which the %s in addRow() needs.
        for (const auto& [reporter, on, off] : {std::tuple{"session clock", clockLine, clockOff},
                                                std::tuple{"usage watcher", watcherLine, watcherOff},
                                                std::tuple{"limit check", checkLine, checkOff}}) {
            // Null rather than merely empty: the case sets the variable only for a non-null value,
            // so rows with this one run with the variable unset.
            const QByteArray unset;
            QTest::addRow("%s: free account, premium server", reporter) << reporter << "Free" << true << unset << on << true;
            QTest::addRow("%s: switched off by 1", reporter) << reporter << "Free" << true << QByteArray("1") << off << false;
            QTest::addRow("%s: \"true\" does not switch it off", reporter)
                << reporter << "Free" << true << QByteArray("true") << on << true;
            // The empty line tells the case that there is no text to wait for, so it waits for the
            // reporter to have had its chance instead.
            QTest::addRow("%s: non-premium server", reporter) << reporter << "Free" << false << unset << "" << false;
        }
        // This account is judged by its daily allowance, so the reason in the line is daily_time
        // and not free_time.
        QTest::newRow("daily allowance of an intermediate account")
            << "usage watcher" << "intermediate" << true << QByteArray() << "Usage limit exceeded (daily_time) received, disconnecting" << true;
    }

    void usedUpTimeEndsThePremiumTunnel()
    {
        QFETCH(QString, reporter);
        QFETCH(QString, plan);
        QFETCH(bool, premiumServer);
        QFETCH(QByteArray, switchValue);
        QFETCH(QString, line);
        QFETCH(bool, disconnects);

        if (!switchValue.isNull())
            qputenv("QV_DISABLE_AUTO_DISCONNECT", switchValue);
        // Some time has to be left at first, or the premium server would refuse the connect. It is
        // taken away once the tunnel is up.
        auto user = signIn(plan, 100);
        // Of the watcher and the facade's check, only the one under test gets a 5 ms interval. The
        // other stays at an hour and cannot be the one that ends the tunnel.
        if (reporter == "usage watcher")
            watcher().setTimings({.checkInterval = quickInterval});
        if (reporter == "limit check") {
            auto timings = quickTimings();
            timings.limitCheckInterval = quickInterval;
            _facade->setTimings(timings);
        }
        connectAndWaitUp(server(premiumServer));

        ConsoleCapture console(false);
        // Used up while the tunnel is up.
        user->freeTimeRemaining = 0;
        // For the daily allowance, 60 used of 60 is the boundary at which it counts as used up.
        if (plan == "intermediate") {
            user->dailyTimeLimit = 60;
            user->dailyTimeUsed = 60;
        }
        if (reporter == "session clock") {
            // Set before the session starts, so that the clock runs at the faster rate from its
            // first tick.
            accounts().setTimings(UserServiceFixture::quickTimings(Millis(1)));
            accounts().startSession(std::nullopt, premiumServer);
        }

        // Where nothing should happen, the wait has to be long enough to mean something: the
        // session clock must have counted to 30, or the timers due within 5 times 5 ms, 25 ms in
        // all, must have fired.
        if (!line.isEmpty()) {
            QTRY_VERIFY(console.contains(line));
        } else if (reporter == "session clock") {
            QTRY_VERIFY(accounts().sessionSeconds() >= 30);
        } else {
            QVERIFY(LoopWaits::timersDueWithinFired(quickInterval * 5));
        }
        if (disconnects) {
            // Both conditions are needed: the status may already read as down while the facade's
            // own disconnect operation is still finishing.
            QTRY_VERIFY(!_facade->isConnected() && !_facade->hasPendingOperation());
            QCOMPARE(_tunnel->disconnectCalls, 1);
            QVERIFY(!_facade->isLimitDisconnecting());
            QVERIFY(!_facade->currentServer());
        } else {
            QCOMPARE(_tunnel->disconnectCalls, 0);
            QVERIFY(_facade->isConnected());
        }
    }

    void theSessionClockListenerIsIgnoredWhileNotConnected()
    {
        signIn("Free", 0);
        // Calls the listeners directly, as the session clock would. The loop runs over a copy, so
        // a listener that changes the list cannot upset it.
        for (const auto& listener : std::vector(accounts().limitListeners))
            listener(true);
        QVERIFY(LoopWaits::postedEventsDelivered());
        QCOMPARE(_tunnel->disconnectCalls, 0);
        QVERIFY(!_facade->hasPendingOperation());
    }

    // Used-up monthly data on a non-premium server: the facade's check switches the account to
    // its throttled rate once, switched off auto-disconnect or not.
    void usedUpMonthlyDataThrottlesOnce_data()
    {
        QTest::addColumn<QByteArray>("switchValue");
        QTest::newRow("auto-disconnect on") << QByteArray();
        QTest::newRow("auto-disconnect off") << QByteArray("1");
    }

    void usedUpMonthlyDataThrottlesOnce()
    {
        QFETCH(QByteArray, switchValue);
        if (!switchValue.isNull())
            qputenv("QV_DISABLE_AUTO_DISCONNECT", switchValue);
        // No free time is left, yet the connect goes through because the server is not premium.
        // This keeps the time limits out of a case about data.
        auto user = signIn("intermediate", 0);
        user->throttledSpeedKbps = 3000;
        auto timings = quickTimings();
        timings.limitCheckInterval = quickInterval;
        _facade->setTimings(timings);
        connectAndWaitUp(server(false, 100, 10));
        // Marks where the throttle calls of the connect itself end, so that just the later ones
        // are compared below.
        const size_t callsAfterConnect = _tunnel->throttleCalls.size();

        ConsoleCapture console(false);
        user->speedThrottled = false; // as the backend's usage answer may leave it
        // Usage equal to the limit already counts as used up.
        user->monthlyDataUsed = user->monthlyDataLimit;
        QTRY_VERIFY(console.contains("Monthly data limit exceeded, enabling throttling"));
        // Lets about five more checks come due, so that a second report would show up in the count
        // that follows.
        QVERIFY(LoopWaits::timersDueWithinFired(quickInterval * 5));

        QCOMPARE(console.lines().count("Monthly data limit exceeded, enabling throttling"), 1);
        const std::vector<FakeTunnelService::ThrottleCall> later(_tunnel->throttleCalls.begin() + callsAfterConnect,
                                                                 _tunnel->throttleCalls.end());
        QCOMPARE(later.size(), size_t(2)); // through the policy's callback, then directly
        for (const auto& entry : later)
            QCOMPARE(call(entry.enabled, entry.speedKbps), call(true, 3000));
        QVERIFY(user->speedThrottled);
        QCOMPARE(_tunnel->disconnectCalls, 0);
    }

    // The policy's periodic check flips a premium account while the tunnel is up; the facade
    // works out the speed from the server: the reduced limit on used-up data, the default one
    // once the month is reset.
    void thePolicyFlipsAPremiumTunnel_data()
    {
        QTest::addColumn<bool>("startsThrottled");
        QTest::addColumn<QString>("tunnelSet");
        QTest::addColumn<QString>("account");
        // The new speed comes from the server's limits of 100 and 10 Mbit/s. Used-up data takes
        // the reduced one, 10 times 1000, which is 10000 kbps.
        QTest::newRow("data used up") << false << call(true, 10000) << "throttled 10000";
        // Going back to normal still sets a cap, the default 100 Mbit/s as 100000 kbps. The tunnel
        // is therefore "on" while the account reads "normal".
        QTest::newRow("month reset") << true << call(true, 100000) << "normal 100000";
    }

    void thePolicyFlipsAPremiumTunnel()
    {
        QFETCH(bool, startsThrottled);
        QFETCH(QString, tunnelSet);
        QFETCH(QString, account);
        auto user = signIn("Premium");
        user->speedThrottled = startsThrottled;
        user->monthlyDataLimit = 1000;
        // Flag and usage agree at the start, 1000 of 1000 when throttled and 0 otherwise, so the
        // periodic check finds nothing to change until the usage is swapped below.
        user->monthlyDataUsed = startsThrottled ? 1000 : 0;
        // Has to come before the connect, which is what starts the monitoring.
        policy().setTimings({.monitorInterval = quickInterval});
        connectAndWaitUp(server(true, 100, 10));
        const size_t callsAfterConnect = _tunnel->throttleCalls.size();

        ConsoleCapture console(false);
        user->monthlyDataUsed = startsThrottled ? 0 : 1000;
        QTRY_COMPARE(_tunnel->throttleCalls.size(), callsAfterConnect + 1);
        QVERIFY(LoopWaits::timersDueWithinFired(quickInterval * 5));
        // The same count after five more intervals shows that the policy acts on the change and
        // does not repeat the call at each check.
        QCOMPARE(_tunnel->throttleCalls.size(), callsAfterConnect + 1);
        const auto& flip = _tunnel->throttleCalls.back();
        QCOMPARE(call(flip.enabled, flip.speedKbps), tunnelSet);
        QCOMPARE(QStringLiteral("%1 %2").arg(user->speedThrottled ? "throttled" : "normal").arg(user->throttledSpeedKbps),
                 account);
        // The notice gives the speed in Mbit/s, 10000 kbps as 10, and appears when the data runs
        // out but not when the month is reset.
        QCOMPARE(console.contains("NOTIFICATION: Your connection has been throttled to 10 Mbps due to reaching your "
                                  "monthly data limit."),
                 !startsThrottled);
    }

    // However often the facade is initialised (its tunnel service failing or not), one monthly
    // report of the watcher is handled once.
    void initializeRegistersTheWatcherListenersOnce()
    {
        // init has already initialised this facade once, so these counts include its listeners.
        // The second call must leave them as they are.
        const size_t limitListeners = watcher().limitExceededListeners.size();
        const size_t throttledListeners = watcher().speedThrottledListeners.size();
        // The failure has to end up in the console and not leave initialize() as an exception,
        // which would fail the case at runTask().
        _tunnel->initializeError = "wintun.dll could not be loaded";
        ConsoleCapture console(false);
        runTask(_facade->initialize());
        QCOMPARE(_tunnel->initializeCalls, 2);
        QVERIFY(console.contains("wintun.dll could not be loaded"));
        QCOMPARE(watcher().limitExceededListeners.size(), limitListeners);
        QCOMPARE(watcher().speedThrottledListeners.size(), throttledListeners);

        auto user = signIn("intermediate", 0);
        connectAndWaitUp(server(false));
        // The watcher stands still while usage and interval change, so its first check after the
        // restart sees both.
        watcher().stopTracking();
        user->monthlyDataUsed = user->monthlyDataLimit;
        watcher().setTimings({.checkInterval = quickInterval});
        // Set up before tracking starts, so that the first check cannot be missed. Tracking stops
        // right after it, which leaves one report to count; a listener registered twice would log
        // two lines.
        QSignalSpy checked(&watcher(), &UsageTracker::usageChecked);
        watcher().startTracking();
        QVERIFY(checked.wait(5000));
        watcher().stopTracking();
        QCOMPARE(console.lines().count("Speed throttled callback received, applying throttling"), 1);
    }

    void aConnectWhileConnectedDisconnectsFirst()
    {
        signIn("Premium");
        connectAndWaitUp(server(true));
        ConsoleCapture console(false);
        QVERIFY(connectTo(server(false)));
        QVERIFY(console.contains("UserGroupVpnService: Already connected/connecting/disconnecting, disconnecting first."));
        QCOMPARE(_tunnel->disconnectCalls, 1);
        // Two in all: the first tunnel and the one that replaced it.
        QCOMPARE(_tunnel->connectCalls.size(), size_t(2));
        QCOMPARE(_facade->currentServer()->id, QStringLiteral("f1"));
        QTRY_VERIFY(_facade->isConnected());
    }

    void aSecondDisconnectJoinsTheFirst_data()
    {
        QTest::addColumn<bool>("firstHangs");
        QTest::newRow("the first ends") << false;
        QTest::newRow("the first hangs past the bound") << true;
    }

    void aSecondDisconnectJoinsTheFirst()
    {
        QFETCH(bool, firstHangs);
        signIn("Premium");
        connectAndWaitUp(server(true));
        // From here the fake takes a disconnect but does not end it until released, which keeps
        // the first operation open while the second arrives.
        _tunnel->holdDisconnects();
        ConsoleCapture console(false);

        const auto first = launch(_facade->disconnect());
        QCOMPARE(_tunnel->disconnectsRunning, 1);
        const auto second = launch(_facade->disconnect());
        QVERIFY(console.contains("UserGroupVpnService: Already disconnecting, waiting..."));
        // Nothing is released in this row, so the second disconnect runs into its 300 ms bound and
        // ends by itself while the first is still waiting on the fake.
        if (firstHangs) {
            QTRY_VERIFY(second->has_value());
            QVERIFY(console.contains("UserGroupVpnService: Timeout waiting for pending disconnect, forcing reset"));
            QVERIFY(!first->has_value());
        }
        _tunnel->releaseDisconnects();
        QTRY_VERIFY(first->has_value() && second->has_value());
        // One dereference for the shared slot and one for the optional in it, which the wait above
        // has shown to hold a value.
        QVERIFY(**first);
        QVERIFY(**second);
        // Both callers are told of success although the tunnel service was asked once, even when
        // the second gave up waiting.
        QCOMPARE(_tunnel->disconnectCalls, 1);
        QVERIFY(!_facade->isDisconnecting());
    }

    // A first connect that outlives the bound is abandoned: the second goes on, and when the
    // first finally ends it leaves the second's completion signal alone.
    void anAbandonedConnectCompletesOnlyItsOwnSignal()
    {
        signIn("Premium");
        _tunnel->holdConnects();
        ConsoleCapture console(false);
        const auto first = launch(_facade->connect(server(false), {}));
        QCOMPARE(_tunnel->connectCalls.size(), size_t(1));
        const auto second = launch(_facade->connect(server(true), {}));
        QVERIFY(console.contains("UserGroupVpnService: Waiting for pending operation to complete..."));
        // The first connect is still held, so the second reaches the fake only after its 300 ms
        // wait has run out.
        QTRY_COMPARE(_tunnel->connectCalls.size(), size_t(2));
        QVERIFY(console.contains("UserGroupVpnService: Timeout waiting for pending operation: "));

        _tunnel->releaseConnect(0);
        QTRY_VERIFY(first->has_value());
        QVERIFY(_facade->hasPendingOperation()); // still the second's
        // The late end of the first connect, to "f1", must not put back or clear the server that
        // the second has set.
        QCOMPARE(_facade->currentServer()->id, QStringLiteral("p1"));

        _tunnel->releaseConnect(1);
        QTRY_VERIFY(second->has_value());
        QVERIFY(**second);
        QVERIFY(!_facade->hasPendingOperation());
    }

    void aRefusedTunnelStopsTheSessionAndTheWatcher()
    {
        signIn("Free");
        // A session is already running, so the checks below show that the failed connect stopped
        // it and not that none was there.
        accounts().startSession(std::nullopt, false);
        _tunnel->connectResult = false;
        ConsoleCapture console(false);
        QVERIFY(!connectTo(server(false)));
        QVERIFY(console.contains("UserGroupVpnService: VpnService.connect returned false. Stopping session."));
        QVERIFY(!accounts().isTracking());
        QVERIFY(!watcher().isTracking());
        QVERIFY(policy().isMonitoring()); // until the next connect or disconnect
        QVERIFY(!_facade->isConnecting());
        QVERIFY(!_facade->hasPendingOperation());
    }

    void anErrorInTheTunnelServiceFailsTheConnectCleanly()
    {
        signIn("Free");
        _tunnel->connectError = "engine exploded";
        ConsoleCapture console(false);
        // For the caller an error ends like a refusal: connect() returns false, and the message
        // goes to the console.
        QVERIFY(!connectTo(server(false)));
        QVERIFY(console.contains("UserGroupVpnService: Error during connect: engine exploded"));
        QVERIFY(!_facade->isConnecting());
        QVERIFY(!_facade->hasPendingOperation());
        // The next connect is not held up by the failed one.
        _tunnel->connectError.reset();
        QVERIFY(connectTo(server(false)));
    }

    void theStatusIsRebroadcastAndDrivesTheTimers()
    {
        auto user = signIn("Free");
        user->zunoBalance = 1.5;
        auto timings = quickTimings();
        timings.rewardInterval = quickInterval;
        _facade->setTimings(timings);
        std::vector<VpnStatus> seen;
        _facade->statusStream().listen([&seen](const VpnStatus& status) { seen.push_back(status); });
        ConsoleCapture console(false);

        // No connect is made in this case: statuses published by the tunnel service alone have to
        // move the facade and its timers.
        _tunnel->publish(VpnStatus::connecting);
        _tunnel->publish(VpnStatus::connected);
        QVERIFY(seen.empty()); // delivered after the current step
        QTRY_COMPARE(seen.size(), size_t(2));
        QVERIFY(_facade->isConnected());
        QVERIFY(_facade->timersRunning());
        QVERIFY(console.contains("User group timers started"));
        QTRY_VERIFY(console.contains("ZUNO balance: 1.5"));
        QCOMPARE(user->zunoBalance, 1.5); // the session clock is the one accrual

        _tunnel->publish(VpnStatus::disconnected);
        QTRY_COMPARE(seen.size(), size_t(3));
        QCOMPARE(seen, (std::vector<VpnStatus>{VpnStatus::connecting, VpnStatus::connected, VpnStatus::disconnected}));
        QVERIFY(!_facade->isConnected());
        QVERIFY(!_facade->timersRunning());
    }

    void queriesPassThroughUnchanged()
    {
        _tunnel->stats["bytesIn"] = 4096;
        QCOMPARE(runTask(_facade->getConnectionStats()), _tunnel->stats);
        QCOMPARE(runTask(_facade->getPublicIp()), _tunnel->publicIp);
        runTask(_facade->refreshConflictingAdapters());
        QCOMPARE(_facade->conflictingAdapters(), QStringList{"OtherVPN TAP"});
        // status() shows the new value within the same step, while listeners of the stream are
        // told later.
        _tunnel->publish(VpnStatus::error);
        QCOMPARE(_facade->status(), VpnStatus::error);
        runTask(_facade->reportTunnelUnusable("no probe site answered"));
        // The reason is passed on behind the code tunnel_no_traffic, while lastConnectError()
        // gives the code alone.
        QCOMPARE(_tunnel->unusableReports, QStringList{"tunnel_no_traffic: no probe site answered"});
        QCOMPARE(_facade->lastConnectError(), std::optional<QString>("tunnel_no_traffic"));
    }
};

QV_REGISTER_TEST(UserGroupVpnServiceTest)
#include "UserGroupVpnServiceTest.moc"
