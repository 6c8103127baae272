/*
 * Runs the account store through its public calls and compares the current user, the stored
 * preferences and the console lines with expected values. The store and its preferences are shared
 * by all tests of the class, while time comes from the fixture's clock, which the tests move by
 * hand. A typical test plants stored values or signs a user in, calls initialize() or a query,
 * then looks at both the user object and the stored keys. Before each test the clock is set and
 * the preferences are emptied, but the current user stays, so the test that expects no user has to
 * come first.
 */
#include "services/account/UserServiceFixture.h"
#include "support/ConsoleCapture.h"
#include "support/TestRegistry.h"

#include <QSignalSpy>
#include <QTest>

// The account store: persistence, daily reset, sign-in hand-over, limit queries and the
// connection-established mark.
class UserServiceTest : public QObject
{
    Q_OBJECT

    UserServiceFixture _fixture;

    // Gives the one shared store, so its current user and connection mark pass from test to test
    // unless something changes them.
    UserService& service() { return UserServiceFixture::service(); }
    PreferenceStore& prefs() { return UserServiceFixture::preferences(); }

    // Writes the user under the key that initialize() loads from, without making it current. This
    // stages what an earlier run would have left behind.
    void storeUser(const User& user) { prefs().setString("current_user", JsonUtil::toQString(JsonUtil::dump(user.toJson()))); }

private slots:
    void initTestCase()
    {
        _fixture.install();
        service().setTimings(UserServiceFixture::quickTimings());
        // Attaches the preferences, so that each test also runs alone; nothing is stored yet,
        // so nothing becomes current.
        UserServiceFixture::initializeStore();
    }

    void init()
    {
        // Stored dates in the tests are written against this day, so "2024-05-01T00:00:00.000"
        // counts as today until a test moves the clock.
        _fixture.clock().set(DateTime::local(2024, 5, 1, 9, 30));
        // This also removes previous_user_id, so the first sign-in of a test counts as the first
        // one ever unless the test plants an id.
        prefs().clear();
    }

    void defaultTimingsArePinned()
    {
        // Reads a fresh object and not the store's own timings, because initTestCase() has already
        // replaced those with the quick ones.
        const UserService::Timings t;
        QCOMPARE(t.sessionTick, Millis(1000));
        QCOMPARE(t.usageSyncBase, Millis(150000));
        QCOMPARE(t.usageSyncJitterStep, Millis(1000));
        QCOMPARE(t.reportDelayBase, Millis(500));
        QCOMPARE(t.reportDelaySpread, Millis(2500));
        QCOMPARE(t.interChunkDelayBase, Millis(100));
        QCOMPARE(t.interChunkDelaySpread, Millis(400));
        QCOMPARE(t.retryDelayBase, Millis(800));
        QCOMPARE(t.retryDelaySpread, Millis(1000));
        QCOMPARE(t.reportTimeout, Millis(15000));
        QCOMPARE(UserService::connectionGraceMs, 10000);
        // The report tests write this number out in their expected bodies and log lines, so a
        // change here has to be carried over to them.
        QCOMPARE(UserService::maxReportChunkBytes, 262144);
    }

    // Runs before any sign-in on purpose: nothing has been made current yet in this process.
    void initializeWithNothingStoredWritesTheResetDate()
    {
        ConsoleCapture console(false);
        runTask(service().initialize());
        QVERIFY(!service().currentUser());
        // The clock stands at 09:30, but the stored date is cut to midnight, so later runs compare
        // days and not times.
        QCOMPARE(prefs().getString("last_reset_date"), std::optional<QString>("2024-05-01T00:00:00.000"));
        QVERIFY(console.contains("Daily usage reset"));
        QVERIFY(console.contains("[UserService] GFW-resistant features initialized"));
    }

    void dailyResetRunsOncePerDay()
    {
        auto user = UserServiceFixture::freeUser();
        user->dailyTimeUsed = 500;
        storeUser(*user);
        prefs().setString("last_reset_date", "2024-05-01T00:00:00.000");

        runTask(service().initialize());
        QCOMPARE(service().currentUser()->dailyTimeUsed, 500); // same day: no reset

        // Only about fourteen and a half hours after the previous step, but on the next calendar
        // day, which is what triggers the reset.
        _fixture.clock().set(DateTime::local(2024, 5, 2, 0, 0, 1));
        runTask(service().initialize());
        QCOMPARE(service().currentUser()->dailyTimeUsed, 0);
        QCOMPARE(prefs().getString("last_reset_date"), std::optional<QString>("2024-05-02T00:00:00.000"));
        // The zero must reach the stored user as well. The date is already stamped, so a restart
        // on the same day would not reset again and would bring the old 500 back.
        QVERIFY(prefs().getString("current_user").value_or("").contains("\"daily_time_used\":0"));
    }

    // In both rows the key exists but holds no usable date, which is a different case from the
    // missing key tested above.
    void unreadableResetDateIsRewrittenAndResets_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::newRow("garbage") << "yesterday";
        QTest::newRow("empty") << "";
    }

    void unreadableResetDateIsRewrittenAndResets()
    {
        QFETCH(QString, stored);
        auto user = UserServiceFixture::freeUser();
        user->dailyTimeUsed = 500;
        storeUser(*user);
        prefs().setString("last_reset_date", stored);

        ConsoleCapture console(false);
        runTask(service().initialize());
        QCOMPARE(service().currentUser()->dailyTimeUsed, 0);
        QCOMPARE(prefs().getString("last_reset_date"), std::optional<QString>("2024-05-01T00:00:00.000"));
        // Initialisation went on past the reset.
        QVERIFY(console.contains("[UserService] GFW-resistant features initialized"));
        QVERIFY(!console.contains("Error initializing UserService"));

        runTask(service().initialize()); // and the next run on the same day leaves it alone
        // The count covers both runs and matches whole lines: the first run replaced the bad date
        // with today's, so the second finds a valid date and does not reset.
        QCOMPARE(console.lines().count("Daily usage reset"), 1);
    }

    // A pointer kept from before initialize() no longer refers to the current user, so callers
    // have to ask for it again. Sign-in has saved the user, which is why the reload finds the same
    // id.
    void initializeReplacesTheCurrentUserObject()
    {
        auto handed = UserServiceFixture::signIn(UserServiceFixture::freeUser());
        runTask(service().initialize());
        QVERIFY(service().currentUser());
        QVERIFY(service().currentUser().get() != handed.get());
        QCOMPARE(service().currentUser()->id, QString("42"));
    }

    // Free and basic plans are capped at 3600 seconds on loading, the intermediate plan is not,
    // and Premium loads none. A grant older than a day is dropped together with its keys, while a
    // missing grant time does not make the free time lapse.
    void loadingClampsAndLapsesFreeTime_data()
    {
        QTest::addColumn<QString>("plan");
        QTest::addColumn<qint64>("storedSeconds");
        QTest::addColumn<qint64>("grantAgeHours"); // -1: no grant time stored
        QTest::addColumn<qint64>("loadedSeconds");
        QTest::addColumn<bool>("keysKept");
        QTest::newRow("free over the cap") << "Free" << qint64(7200) << qint64(-1) << qint64(3600) << true;
        QTest::newRow("free within a day") << "Free" << qint64(1800) << qint64(23) << qint64(1800) << true;
        // 25 hours is past the one-day life, so the 1800 seconds become 0 and both keys go. The
        // row above, at 23 hours, keeps everything.
        QTest::newRow("free grant 25 h old") << "Free" << qint64(1800) << qint64(25) << qint64(0) << false;
        QTest::newRow("basic over the cap") << "basic" << qint64(5000) << qint64(-1) << qint64(3600) << true;
        QTest::newRow("intermediate not capped") << "intermediate" << qint64(7200) << qint64(-1) << qint64(7200) << true;
        // The zero is only in memory here: Premium ignores the stored values but leaves them in
        // the preferences.
        QTest::newRow("premium always none") << "Premium" << qint64(1800) << qint64(1) << qint64(0) << true;
    }

    void loadingClampsAndLapsesFreeTime()
    {
        QFETCH(QString, plan);
        QFETCH(qint64, storedSeconds);
        QFETCH(qint64, grantAgeHours);
        QFETCH(qint64, loadedSeconds);
        QFETCH(bool, keysKept);
        storeUser(*UserServiceFixture::makeUser("7", plan, "free"));
        prefs().setString("last_reset_date", "2024-05-01T00:00:00.000"); // no reset save today
        prefs().setInt("free_time_remaining", storedSeconds);
        // The grant time is in milliseconds: 23 hours back is 82800000 ms, still below the
        // 86400000 ms of a day. A negative age leaves the key out altogether.
        if (grantAgeHours >= 0)
            prefs().setInt("free_time_granted_at", _fixture.clock().nowMilliseconds() - grantAgeHours * 3600000);

        runTask(service().initialize());
        const auto& user = service().currentUser();
        QCOMPARE(user->freeTimeRemaining, loadedSeconds);
        // Premium needs its own condition, since its keys are kept but the grant time must still
        // not be loaded.
        if (plan == "Premium" || !keysKept)
            QVERIFY(!user->freeTimeGrantedAt);
        QCOMPARE(prefs().contains("free_time_remaining"), keysKept);
        // Loading must not invent a grant time, so rows that stored none expect the key to stay
        // absent.
        QCOMPARE(prefs().contains("free_time_granted_at"), keysKept && grantAgeHours >= 0);
    }

    void loadingReadsTheCheckinDateAndSurvivesBadData()
    {
        storeUser(*UserServiceFixture::freeUser());
        prefs().setString("last_checkin_date", "2024-04-30T08:00:00.000");
        runTask(service().initialize());
        // The full time of day survives loading; it is not cut to midnight as the reset date is.
        QCOMPARE(service().currentUser()->lastCheckinDate, std::optional(DateTime::local(2024, 4, 30, 8)));

        // This is valid JSON but an array, so parsing succeeds and it is reading a user from it
        // that fails.
        prefs().setString("current_user", "[1, 2]");
        ConsoleCapture console(false);
        runTask(service().initialize());
        QVERIFY(console.contains("Error loading user data: "));
        QVERIFY(service().currentUser()); // the last user stays current
    }

    void signInOfTheSameUserRestoresItsTimeData()
    {
        auto first = UserServiceFixture::freeUser("42");
        first->freeTimeRemaining = 1200;
        first->freeTimeGrantedAt = DateTime::local(2024, 5, 1, 8);
        first->lastCheckinDate = DateTime::local(2024, 5, 1, 8);
        // Stores the three time values and records "42" as the previous user. The next sign-in
        // compares its id with that record to choose between restoring and clearing.
        UserServiceFixture::signIn(first);

        auto again = UserServiceFixture::freeUser("42"); // as the backend hands it: no local data
        UserServiceFixture::signIn(again);
        // The values are restored into the very object that was handed in, so the caller's pointer
        // and the store's stay the same.
        QCOMPARE(service().currentUser().get(), again.get());
        QCOMPARE(again->freeTimeRemaining, 1200);
        // The clock stands at 09:30, so this grant is an hour and a half old and has not lapsed.
        QCOMPARE(again->freeTimeGrantedAt, std::optional(DateTime::local(2024, 5, 1, 8)));
        QCOMPARE(again->lastCheckinDate, std::optional(DateTime::local(2024, 5, 1, 8)));
    }

    void signInOfAnotherUserClearsTheTimeData()
    {
        auto first = UserServiceFixture::freeUser("42");
        first->freeTimeRemaining = 1200;
        first->freeTimeGrantedAt = DateTime::local(2024, 5, 1, 8);
        first->lastCheckinDate = DateTime::local(2024, 5, 1, 8);
        UserServiceFixture::signIn(first);

        auto other = UserServiceFixture::freeUser("43");
        other->freeTimeRemaining = 300;
        UserServiceFixture::signIn(other);
        QCOMPARE(other->freeTimeRemaining, 300); // its own values stand
        QVERIFY(!other->lastCheckinDate);
        QCOMPARE(prefs().getInt("free_time_remaining"), std::optional<qint64>(300));
        // The new user has no grant or check-in of its own. Had the old keys stayed, the next load
        // would give user 43 the times of user 42.
        QVERIFY(!prefs().contains("free_time_granted_at"));
        QVERIFY(!prefs().contains("last_checkin_date"));
        QCOMPARE(prefs().getString("previous_user_id"), std::optional<QString>("43"));
    }

    void firstSignInNeitherRestoresNorClears()
    {
        // A leftover with no recorded previous user. Nobody can say whose it is, so the 100 on the
        // new user must win over the 999.
        prefs().setInt("free_time_remaining", 999);
        auto user = UserServiceFixture::freeUser("42");
        user->freeTimeRemaining = 100;
        UserServiceFixture::signIn(user);
        QCOMPARE(user->freeTimeRemaining, 100);
        QCOMPARE(prefs().getString("previous_user_id"), std::optional<QString>("42"));
    }

    void premiumSaveWritesOnlyTheUser()
    {
        // With the id planted, both sign-ins below are those of a returning user and not a first
        // or a changed one.
        prefs().setString("previous_user_id", "42");
        // Marker values: the user's grant time is 09:00 and not 5, so a save that wrote the time
        // data would show up in the checks below.
        prefs().setInt("free_time_remaining", 1234);
        prefs().setInt("free_time_granted_at", 5);
        auto user = UserServiceFixture::premiumUser("42");
        user->freeTimeGrantedAt = DateTime::local(2024, 5, 1, 9);
        ConsoleCapture console(false);
        UserServiceFixture::signIn(user);
        user->freeTimeRemaining = 0;
        UserServiceFixture::signIn(user);

        QVERIFY(prefs().getString("current_user").value_or("").contains("\"subscription_plan\":\"Premium\""));
        QCOMPARE(prefs().getInt("free_time_remaining"), std::optional<qint64>(1234));
        QCOMPARE(prefs().getInt("free_time_granted_at"), std::optional<qint64>(5));
        QVERIFY(!prefs().contains("last_checkin_date"));
        QVERIFY(console.contains("Saved user data (premium user - no time tracking)"));
    }

    // The time left is limit plus free time minus used, never below 0, and the limit counts as
    // exceeded once nothing is left. Premium is outside the sum and gets a whole day, 86400
    // seconds, whatever it has used.
    void limitQueries_data()
    {
        QTest::addColumn<QString>("plan");
        QTest::addColumn<qint64>("limit");
        QTest::addColumn<qint64>("used");
        QTest::addColumn<qint64>("freeTime");
        QTest::addColumn<bool>("exceeded");
        QTest::addColumn<qint64>("remaining");
        QTest::newRow("premium") << "Premium" << qint64(0) << qint64(99999) << qint64(0) << false << qint64(86400);
        QTest::newRow("free without time") << "Free" << qint64(0) << qint64(0) << qint64(0) << true << qint64(0);
        QTest::newRow("free with time") << "Free" << qint64(0) << qint64(0) << qint64(1) << false << qint64(1);
        QTest::newRow("limit used up") << "intermediate" << qint64(3600) << qint64(4200) << qint64(600) << true << qint64(0);
        // 3600 + 600 - 4199 leaves 1 second. One more second used, as in the row above, leaves 0
        // and counts as exceeded.
        QTest::newRow("limit left") << "intermediate" << qint64(3600) << qint64(4199) << qint64(600) << false << qint64(1);
        QTest::newRow("negative free time") << "Free" << qint64(0) << qint64(0) << qint64(-5) << true << qint64(0);
    }

    void limitQueries()
    {
        QFETCH(QString, plan);
        QFETCH(qint64, limit);
        QFETCH(qint64, used);
        QFETCH(qint64, freeTime);
        QFETCH(bool, exceeded);
        QFETCH(qint64, remaining);
        auto user = UserServiceFixture::signIn(UserServiceFixture::makeUser("42", plan, "x"));
        // The store holds this same object, so values set after sign-in are what the queries below
        // read.
        user->dailyTimeLimit = limit;
        user->dailyTimeUsed = used;
        user->freeTimeRemaining = freeTime;
        QCOMPARE(service().isDailyTimeLimitExceeded(), exceeded);
        QCOMPARE(service().getRemainingDailyTime(), remaining);
    }

    void monthlyLimit()
    {
        auto user = UserServiceFixture::signIn(UserServiceFixture::freeUser());
        user->monthlyDataLimit = 1000;
        user->monthlyDataUsed = 999;
        QVERIFY(!service().isMonthlyDataLimitExceeded());
        // The limit is inclusive: 999 of 1000 is still allowed, 1000 of 1000 is not.
        user->monthlyDataUsed = 1000;
        QVERIFY(service().isMonthlyDataLimitExceeded());
        // The counters stay at the limit; only the plan changes, which shows that it is read anew
        // on each query.
        user->subscriptionPlan = "Premium";
        QVERIFY(!service().isMonthlyDataLimitExceeded());
    }

    void checkinQueriesFollowTheCalendarDay()
    {
        auto user = UserServiceFixture::signIn(UserServiceFixture::freeUser());
        QVERIFY(service().needsCheckin());
        QVERIFY(!service().hasCheckedInToday());

        user->lastCheckinDate = DateTime::local(2024, 4, 30, 23, 59);
        // Just two minutes after the last check-in, but past midnight, so the user may check in
        // again.
        _fixture.clock().set(DateTime::local(2024, 5, 1, 0, 1));
        QVERIFY(service().needsCheckin());
        user->lastCheckinDate = DateTime::local(2024, 5, 1, 0, 0);
        QVERIFY(!service().needsCheckin());
        QVERIFY(service().hasCheckedInToday());

        user->subscriptionPlan = "intermediate";
        QVERIFY(!service().needsCheckin()); // only free users check in
        QVERIFY(service().hasCheckedInToday());
    }

    void freeTimeLapsesOneDayAfterItsGrant()
    {
        auto user = UserServiceFixture::signIn(UserServiceFixture::freeUser());
        user->freeTimeRemaining = 600;
        user->freeTimeGrantedAt = _fixture.clock().now();
        // The fields were changed after sign-in had saved the user, so the keys are planted by
        // hand to give the lapse something to remove.
        prefs().setInt("free_time_remaining", 600);
        prefs().setInt("free_time_granted_at", _fixture.clock().nowMilliseconds());

        // Exactly one day after the grant the time still counts; it lapses with the next
        // millisecond.
        _fixture.clock().advanceMilliseconds(86400000);
        QVERIFY(service().hasFreeTimeRemaining());
        _fixture.clock().advanceMilliseconds(1);
        // The query does the lapsing itself: it clears the user's fields before it returns, and
        // the stored keys are polled for below because their removal may land later.
        QVERIFY(!service().hasFreeTimeRemaining());
        QCOMPARE(user->freeTimeRemaining, 0);
        QVERIFY(!user->freeTimeGrantedAt);
        QTRY_VERIFY(!prefs().contains("free_time_remaining"));
        QVERIFY(!prefs().contains("free_time_granted_at"));
    }

    void connectionMarkHoldsReportsForTenSeconds()
    {
        ConsoleCapture console(false);
        // Relies on no earlier test in this class having set the mark. Without a mark the answer
        // is no, and nothing is logged because there is no grace period to speak of.
        QVERIFY(!service().canPerformSync());
        QVERIFY(console.lines().isEmpty()); // before any tunnel: no log

        service().markConnectionEstablished();
        QVERIFY(console.contains("[GFW_GRACE] ✓ VPN connection marked as established. Grace period: 10000ms"));
        _fixture.clock().advanceMilliseconds(9999);
        QVERIFY(!service().canPerformSync());
        QVERIFY(console.contains("[GFW_GRACE] Sync blocked - grace period active (1ms remaining)"));
        // Completes the 10000 ms, and the grace period ends at exactly that value, not one
        // millisecond later.
        _fixture.clock().advanceMilliseconds(1);
        QVERIFY(service().canPerformSync());
        QCOMPARE(service().getTimeSinceConnectionEstablished(), std::optional<qint64>(10000));

        service().markConnectionEstablished(); // a reconnect restarts the grace period
        QVERIFY(!service().canPerformSync());
        QCOMPARE(service().getTimeSinceConnectionEstablished(), std::optional<qint64>(0));
    }

    // Stopping removes the mark entirely, so the elapsed time is empty and not 0. That differs
    // from a reconnect, which sets a new mark and starts again from 0.
    void stoppingARunningSessionClearsTheMark()
    {
        service().markConnectionEstablished();
        service().startSession(std::nullopt, false);
        service().stopSession();
        QVERIFY(!service().getTimeSinceConnectionEstablished());
        QVERIFY(!service().canPerformSync());
    }
};

QV_REGISTER_TEST(UserServiceTest)
#include "UserServiceTest.moc"
