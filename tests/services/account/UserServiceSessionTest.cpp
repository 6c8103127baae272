/*
 * Runs the store's session clock with a two-millisecond tick and checks what a tick charges, whom
 * it notifies, what it credits, and what a stop saves and reports. Several cases go through
 * runTicks(), which records the user's times from a tick listener and lets the last tick queue the
 * stop; the others start and end the session themselves. The store, its listener lists and the
 * fake backend outlive a case, so lists and recorded requests are emptied before each one. Reports
 * may finish after stopSession() has returned, which is why requests and pending bytes are awaited
 * rather than read at once.
 */
#include "services/account/BandwidthManager.h"
#include "services/account/UsageTracker.h"
#include "services/account/UserServiceFixture.h"
#include "services/tunnel/UserGroupVpnService.h"
#include "support/ConsoleCapture.h"
#include "support/FakeTunnelService.h"
#include "support/TestRegistry.h"

#include <QSignalSpy>
#include <QTest>

namespace {
// The user's times as a tick listener sees them, which is after that tick's charge: starting from
// 5 free seconds, the first record holds 4.
struct TickRecord
{
    qint64 tick = 0;
    qint64 freeTime = 0;
    qint64 dailyUsed = 0;
};

const QString syncTimePath = FakeBackend::admin("/api/user/sync_time");
} // namespace

// The account store's session clock: charging per tick, the limit, tick and reward listeners,
// reward accrual, and what a stop does.
class UserServiceSessionTest : public QObject
{
    Q_OBJECT

    UserServiceFixture _fixture;
    // Filled by runTicks() and emptied at its start. Ticks count from 1, so the record of tick n
    // is at index n - 1.
    std::vector<TickRecord> _ticks;

    UserService& service() { return UserServiceFixture::service(); }

    // Runs a session for exactly `ticks` ticks: the stop is queued by the last one and runs
    // right after it, before the next tick is due.
    void runTicks(qint64 ticks, bool premiumServer, std::optional<QString> token = std::nullopt)
    {
        _ticks.clear();
        // Drops tick listeners a case added before the call; limit and reward listeners stay.
        service().tickListeners.clear();
        // Captures the count and token by value because the listener stays in the list after this
        // function has returned.
        service().tickListeners.push_back([this, ticks, token](qint64 tick) {
            const auto& user = service().currentUser();
            _ticks.push_back({tick, user ? user->freeTimeRemaining : 0, user ? user->dailyTimeUsed : 0});
            // The stop is queued so that the last tick can finish its own work: the runs of 20 and
            // 60 ticks expect a reward at that very tick.
            if (tick == ticks)
                QMetaObject::invokeMethod(&service(), [this, token] { service().stopSession(token); }, Qt::QueuedConnection);
        });
        service().startSession(token, premiumServer);
        QTRY_VERIFY_WITH_TIMEOUT(!service().isTracking(), 10000);
        QCOMPARE(qint64(_ticks.size()), ticks);
    }

private slots:
    void initTestCase()
    {
        _fixture.install();
        // One tick stands for one second of session time, so a minute's session takes 60 ticks of
        // 2 ms.
        service().setTimings(UserServiceFixture::quickTimings(Millis(2)));
        UserServiceFixture::initializeStore();
        _fixture.backend->setAnswer(FakeBackend::admin("/user_group_api/update_usage"),
                                    FakeBackend::Answer::json({{"success", true}}));
        _fixture.backend->setAnswer(syncTimePath, FakeBackend::Answer::json({{"success", true}}));
    }

    // Listeners capture locals of their case by reference, so they must be gone before another
    // session ticks. Only the requests are cleared on the backend, because the answers set in
    // initTestCase() have to serve all cases.
    void init()
    {
        service().tickListeners.clear();
        service().limitListeners.clear();
        service().rewardListeners.clear();
        _fixture.backend->clearRequests();
    }

    void freeUserDrainsToZeroAndTheLimitIsToldAtTheTenthTick()
    {
        auto user = UserServiceFixture::signIn(UserServiceFixture::freeUser());
        user->freeTimeRemaining = 5;
        std::vector<std::pair<qint64, bool>> limitCalls;
        int lateListenerCalls = 0;
        // Notes the session second along with the flag, so the case can tell when the limit was
        // announced and not just that it was.
        service().limitListeners.push_back([&](bool exceeded) { limitCalls.emplace_back(service().sessionSeconds(), exceeded); });
        // A listener that changes the list while it is walked.
        service().limitListeners.push_back([&](bool) {
            service().limitListeners.push_back([&](bool) { ++lateListenerCalls; });
        });
        QSignalSpy changed(&service(), &UserService::changed);

        runTicks(12, true);

        // The time runs out at tick 5 and then stays at 0 instead of going negative.
        const std::vector<qint64> expected{4, 3, 2, 1, 0, 0, 0, 0, 0, 0, 0, 0};
        for (size_t i = 0; i < expected.size(); ++i)
            QCOMPARE(_ticks[i].freeTime, expected[i]);
        QCOMPARE(changed.count(), 12); // charged or not, each tick notifies
        // One call in 12 ticks: nothing at tick 5, when the time runs out, and no repeat at ticks
        // 11 and 12.
        QCOMPARE(limitCalls.size(), size_t(1));
        QCOMPARE(limitCalls[0], std::make_pair(qint64(10), true));
        QCOMPARE(lateListenerCalls, 0); // added during the walk: not called by it
        // Two listeners added by the case and one appended during the walk.
        QCOMPARE(service().limitListeners.size(), size_t(3));
    }

    // The listener the tunnel facade appends: at the tenth tick it ends the premium tunnel, and
    // its disconnect stops this session clock within that tick.
    void theTunnelFacadeEndsAPremiumTunnelAtTheTenthTick()
    {
        // Declared before the facade that refers to it, so it is destroyed after it.
        FakeTunnelService tunnel;
        UserGroupVpnService facade(tunnel, service(), UsageTracker::instance(), BandwidthManager::instance());
        runTask(facade.initialize()); // reloads the stored user: sign in afterwards
        auto user = UserServiceFixture::signIn(UserServiceFixture::freeUser());
        user->freeTimeRemaining = 5;
        const Server premium{.id = "p1", .host = "203.0.113.7", .isPremium = true, .vpnType = "vless"};
        QVERIFY(runTask(facade.connect(premium, {})));
        QTRY_VERIFY(facade.isConnected());

        qint64 lastTick = 0;
        service().tickListeners.push_back([&lastTick](qint64 tick) { lastTick = tick; });
        // Started directly rather than through runTicks(), which would queue a stop of its own;
        // here the stop has to come from the facade.
        service().startSession(std::nullopt, true);
        QTRY_VERIFY_WITH_TIMEOUT(!service().isTracking(), 10000);

        QCOMPARE(lastTick, qint64(10));
        QCOMPARE(user->freeTimeRemaining, 0);
        QCOMPARE(tunnel.disconnectCalls, 1);
        // The clock can stop before the disconnect is complete, so this waits for the facade to
        // settle before it goes out of scope.
        QTRY_VERIFY(!facade.hasPendingOperation() && !facade.isConnected());
        // Both are process-wide and would otherwise carry on into later cases.
        UsageTracker::instance().stopTracking();
        BandwidthManager::instance().stopMonitoring();
    }

    // With no free time at all, the premium server is charged to the daily allowance: 100 used
    // seconds become 101 to 115 over 15 ticks, far below the limit of 10800, and the free time is
    // left alone.
    void intermediateUserUsesTheDailyAllowance()
    {
        auto user = UserServiceFixture::signIn(UserServiceFixture::intermediateUser());
        QCOMPARE(user->dailyTimeLimit, 10800);
        user->freeTimeRemaining = 0;
        user->dailyTimeUsed = 100;
        runTicks(15, true);
        for (const TickRecord& record : _ticks)
            QCOMPARE(record.dailyUsed, 100 + record.tick);
        QCOMPARE(user->freeTimeRemaining, 0);
    }

    // There are two separate reasons for not charging: a server that is not premium, or a premium
    // plan.
    void nothingIsChargedOffPremiumServersOrToPremiumUsers_data()
    {
        QTest::addColumn<QString>("plan");
        QTest::addColumn<bool>("premiumServer");
        QTest::newRow("free user, free server") << "Free" << false;
        QTest::newRow("intermediate user, free server") << "intermediate" << false;
        QTest::newRow("premium user, premium server") << "Premium" << true;
    }

    void nothingIsChargedOffPremiumServersOrToPremiumUsers()
    {
        QFETCH(QString, plan);
        QFETCH(bool, premiumServer);
        // The group is "free" in all rows, so only the plan tells the users apart. The daily limit
        // is set by hand below, giving the intermediate user an allowance that could be charged.
        auto user = UserServiceFixture::signIn(UserServiceFixture::makeUser("42", plan, "free"));
        user->freeTimeRemaining = 100;
        user->dailyTimeLimit = 3600;
        user->zunoRate = 0.6;
        user->zunoBalance = 0;
        QSignalSpy changed(&service(), &UserService::changed);
        int rewards = 0;
        service().rewardListeners.push_back([&](double) { ++rewards; });

        runTicks(20, premiumServer);

        QCOMPARE(user->freeTimeRemaining, 100);
        QCOMPARE(user->dailyTimeUsed, 0);
        // Rewards were credited during the run, so this also shows that a credit alone does not
        // emit the signal.
        QCOMPARE(changed.count(), 0);
        QCOMPARE(rewards, 2); // rewards accrue on every server
        QVERIFY(user->zunoBalance > 0);
        const auto stored = JsonUtil::parse(UserServiceFixture::preferences().getString("current_user")->toUtf8());
        QCOMPARE((*stored)["zuno_balance"].get<double>(), user->zunoBalance); // saved with the reward
    }

    void rewardAccrualOverAMinute()
    {
        auto user = UserServiceFixture::signIn(UserServiceFixture::freeUser());
        user->zunoRate = 0.5;
        user->zunoBalance = 1.0;
        std::vector<double> increments;
        service().rewardListeners.push_back([&](double increment) { increments.push_back(increment); });

        runTicks(60, false);

        // One credit for ten ticks at a rate of 0.5: 0.5 / 60 is the share of a minute, and ten
        // seconds are a sixth of that, about 0.00139. Six credits add up to 0.5 / 60, about
        // 0.00833.
        const double increment = (0.5 / 60.0) * (10.0 / 60.0);
        QCOMPARE(increments.size(), size_t(6));
        for (double each : increments)
            QCOMPARE(each, increment);
        // Repeated addition of doubles rounds, hence a tolerance instead of equality.
        QVERIFY(qAbs(user->zunoBalance - (1.0 + 6 * increment)) < 1e-12);
        QVERIFY(qAbs(6 * increment - 0.008333333) < 1e-6);
    }

    void aListenerThatRestartsTheSessionEndsThatTick()
    {
        auto user = UserServiceFixture::signIn(UserServiceFixture::freeUser());
        user->zunoRate = 0.6;
        std::vector<qint64> creditedAt;
        service().rewardListeners.push_back([&](double) { creditedAt.push_back(service().sessionSeconds()); });
        // Without this flag the restarted session would restart again at its own tick 3.
        bool restarted = false;
        service().tickListeners.push_back([&](qint64 tick) {
            if (tick == 3 && !restarted) {
                restarted = true;
                // The restart sets the count back to 0 in the middle of a tick. If the old tick
                // went on from there, 0 % 10 == 0 would pass for a tenth tick and credit a reward
                // too early, which is why the check below also demands seconds > 0.
                service().restartSession(std::nullopt, false);
            }
        });
        service().startSession(std::nullopt, false);
        QTRY_VERIFY(restarted);
        service().stopSession();
        // Rewards only ever at a tenth tick of a running session, never at the new count of 0.
        for (qint64 seconds : creditedAt)
            QVERIFY2(seconds > 0 && seconds % 10 == 0, qPrintable(QString::number(seconds)));
    }

    void aRunningSessionOnlyTakesTheNewPremiumFlag()
    {
        UserServiceFixture::signIn(UserServiceFixture::freeUser());
        qint64 lastTick = 0;
        service().tickListeners.push_back([&](qint64 tick) { lastTick = tick; });
        service().startSession(QString("t"), false);
        // At least three ticks must have passed, so that the count after the restart can be told
        // from the one before it.
        QTRY_VERIFY(lastTick >= 3);

        ConsoleCapture console(false);
        service().startSession(QString("t"), true);
        QVERIFY(service().isPremiumServer());
        QVERIFY(console.contains("[UserService] Session already running - updating premium server flag from false to true"));
        const qint64 before = lastTick;
        QTRY_VERIFY(lastTick > before); // the count goes on

        service().restartSession(QString("t"), false);
        QVERIFY(service().isTracking());
        QVERIFY(!service().isPremiumServer());
        // Read with no event loop run since the restart, so no new tick can have raised the count.
        QVERIFY(service().sessionSeconds() < before);
        // The restart's stop ended a premium session of a free user with a token.
        QTRY_COMPARE(_fixture.backend->requestsTo(syncTimePath).size(), 1);
        service().stopSession();
    }

    void stopWhileIdleStillSavesAndReports()
    {
        auto user = UserServiceFixture::signIn(UserServiceFixture::freeUser());
        // Bytes left over from a session whose forced report had no usable token.
        service().startSession(QString(""), false);
        service().markConnectionEstablished();
        service().updateDataUsage(700, 300);
        service().stopSession();
        // The report has to be over before the pending bytes are read; 700 and 300 bytes that
        // could not be reported stay counted as 1000.
        QTRY_VERIFY(!service().isSyncing());
        QCOMPARE(service().pendingBytes(), 1000);

        // Changed in memory only, so finding 4.5 in the preferences proves that a stop without a
        // session still saves the user.
        user->zunoBalance = 4.5;
        ConsoleCapture console(false);
        service().stopSession(QString("token-1"));
        QVERIFY(console.contains("[UserService] stopSession called but not tracking"));
        QVERIFY(UserServiceFixture::preferences().getString("current_user").value_or("").contains("\"zuno_balance\":4.5"));
        QTRY_COMPARE(_fixture.backend->requestsTo(UserServiceFixture::usagePath).size(), 1);
        QVERIFY(_fixture.backend->requestsTo(UserServiceFixture::usagePath)[0].body.contains("bytes_used=1000"));
        QTRY_COMPARE(service().pendingBytes(), 0);
        // This stop had a token but ended no premium session, so only the data usage is sent and
        // not the remaining time.
        QVERIFY(_fixture.backend->requestsTo(syncTimePath).isEmpty());
    }

    void aPremiumSessionOfAFreeUserReportsItsTimeOnlyWithAToken()
    {
        auto user = UserServiceFixture::signIn(UserServiceFixture::freeUser());
        user->freeTimeRemaining = 100;
        runTicks(3, true); // no token: no remaining-time report

        runTicks(3, true, QString("token-2"));
        // Exactly one request after two sessions: the first, run without a token, sent nothing.
        // Both were charged, though, so the body below reports 100 - 3 - 3 = 94.
        QTRY_COMPARE(_fixture.backend->requestsTo(syncTimePath).size(), 1);
        const Json body = _fixture.backend->requestsTo(syncTimePath)[0].json();
        QCOMPARE(body["free_time_remaining"].get<qint64>(), 94);
        QCOMPARE(body["user_id"].get<std::string>(), "42");
        QCOMPARE(_fixture.backend->requestsTo(syncTimePath)[0].header("Authorization"), QByteArray("Bearer token-2"));
    }

    void theTokenNeverReachesTheConsole()
    {
        UserServiceFixture::signIn(UserServiceFixture::premiumUser());
        ConsoleCapture console(false);
        service().startSession(QString("secret-token-xyz"), true);
        service().markConnectionEstablished();
        service().updateDataUsage(10, 10);
        service().stopSession(QString("secret-token-xyz"));
        // Waits for the report to go through, so that whatever it logs is in the captured text
        // before the search for the token.
        QTRY_COMPARE(service().pendingBytes(), 0);
        QVERIFY(!console.text().contains("secret-token-xyz"));
    }
};

QV_REGISTER_TEST(UserServiceSessionTest)
#include "UserServiceSessionTest.moc"
