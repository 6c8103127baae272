/*
 * Feeds the account store with prepared backend answers and checks how each is merged into the
 * signed-in user, both in memory and in the stored JSON. Group answers, usage statistics and
 * check-in responses are built in the test and handed straight to the store, while the
 * remaining-time exchange runs over the fake backend, whose recorded requests are then inspected.
 * The cases share one process-wide store, so it is initialised once, and before each case the
 * clock is set back and a new user signed in. Some cases recognise the branch taken by its console
 * line, so rewording such a line in the store breaks them.
 */
#include "services/account/UserServiceFixture.h"
#include "models/CheckinResponse.h"
#include "models/UsageStatsResponse.h"
#include "models/UserGroupResponse.h"
#include "support/ConsoleCapture.h"
#include "support/TestRegistry.h"

#include <QSignalSpy>
#include <QTest>

namespace {
using Answer = FakeBackend::Answer;

const QString getTimePath = FakeBackend::admin("/api/user/get_time");
const QString syncTimePath = FakeBackend::admin("/api/user/sync_time");
// Typed as qint64 so that products such as 100 * GB (107374182400) are computed in 64 bits and
// match the qint64 data columns.
constexpr qint64 GB = 1073741824LL;

// An empty table cell stands for "no date", which lets a data row express a missing check-in on
// either side.
std::optional<DateTime> dateOf(const QString& text)
{
    return text.isEmpty() ? std::nullopt : DateTime::parseIso(text);
}

// The optional is spelled out in the second branch because std::nullopt and a plain QString have
// no common type for the conditional.
std::optional<QString> textOf(const QString& text)
{
    return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
}
} // namespace

// How the account store takes the backend's account answers into the current user, and the
// remaining-time exchange.
class UserServiceMergeTest : public QObject
{
    Q_OBJECT

    UserServiceFixture _fixture;
    // The same object the store holds as its current user: cases set fields on it directly and
    // read the merged result back from it. A case that signs in somebody else must use that user
    // instead.
    std::shared_ptr<User> _user;

    UserService& service() { return UserServiceFixture::service(); }
    DateTime now() { return _fixture.clock().now(); }
    // Needs a user in the preferences, since neither the stored text nor the parse result is
    // checked before use; init() signs one in ahead of each case. Reading from here tells a saved
    // change from one made in memory only.
    Json storedUser() { return *JsonUtil::parse(UserServiceFixture::preferences().getString("current_user")->toUtf8()); }

private slots:
    // The platform and backend must be in place before the store is initialised, because that is
    // when it starts using the preferences. The default timings set the session tick to an hour,
    // which keeps the session clock out of these cases.
    void initTestCase()
    {
        _fixture.install();
        service().setTimings(UserServiceFixture::quickTimings());
        UserServiceFixture::initializeStore();
    }

    void init()
    {
        _fixture.clock().set(DateTime::local(2024, 5, 1, 9, 30));
        _fixture.backend->reset();
        _user = UserServiceFixture::signIn(UserServiceFixture::freeUser());
        // Set after signing in, so that nothing left by the sign-in can tip a merge decision.
        // These assignments touch only the object in memory; the stored copy changes when the
        // store next saves.
        _user->freeTimeRemaining = 0;
        _user->freeTimeGrantedAt.reset();
        _user->lastCheckinDate.reset();
        _user->monthlyDataUsed = 0;
    }

    // Rows for freeTimeDecision(). An empty date means none, times are in seconds, grantedNow
    // tells whether the grant time must be stamped with the clock's present time, and line is the
    // console text that identifies the branch taken.
    void freeTimeDecision_data()
    {
        QTest::addColumn<QString>("localDate");
        QTest::addColumn<QString>("serverDate");
        QTest::addColumn<qint64>("localTime");
        QTest::addColumn<qint64>("premiumTime");
        QTest::addColumn<qint64>("dailyTime");
        QTest::addColumn<qint64>("expectedTime");
        QTest::addColumn<bool>("grantedNow");
        QTest::addColumn<QString>("line");

        const QString today = "2024-05-01T07:00:00.000";
        // An hour after the first date but on the same day. By timestamp alone the server would
        // count as newer and its time would win; the same-day rows expect the two times to be
        // compared instead.
        const QString todayLater = "2024-05-01T08:00:00.000";
        const QString yesterday = "2024-04-30T20:00:00.000";
        QTest::newRow("server date none") << today << "" << qint64(1200) << qint64(3600) << qint64(0) << qint64(1200)
                                          << false << "Sync: Server checkin is null but local is set. Keeping local time.";
        // A server time of 0 grants nothing: the local 500 stays and no grant is stamped, although
        // the console line speaks of taking the server time. The next row has 1800 on the server,
        // which replaces the 500 and counts as a grant.
        QTest::newRow("both none, server 0") << "" << "" << qint64(500) << qint64(0) << qint64(0) << qint64(500) << false
                                             << "Sync: Both checkin dates are null, taking server time: false (0).";
        QTest::newRow("both none, server time") << "" << "" << qint64(500) << qint64(1800) << qint64(0) << qint64(1800)
                                                << true << "Sync: Both checkin dates are null, taking server time: true (1800).";
        QTest::newRow("local none") << "" << today << qint64(500) << qint64(3600) << qint64(0) << qint64(3600) << true
                                    << "Sync: Local checkin is null, taking server time (3600).";
        QTest::newRow("server newer") << yesterday << today << qint64(0) << qint64(3600) << qint64(0) << qint64(3600)
                                      << true << "Sync: Server checkin is newer. Updating time from server.";
        QTest::newRow("server older") << today << yesterday << qint64(700) << qint64(3600) << qint64(0) << qint64(700)
                                      << false << "Sync: Server checkin is older. Keeping local time.";
        // Zero means the day's time has been used up, so the server's 3600 must not refill it. It
        // has its own console line, apart from the general case of a lower local time in the next
        // row.
        QTest::newRow("same day, local used up") << today << todayLater << qint64(0) << qint64(3600) << qint64(0)
                                                 << qint64(0) << false
                                                 << "Sync: Same day - local time is 0. Keeping local (fully consumed).";
        QTest::newRow("same day, local lower") << today << todayLater << qint64(1200) << qint64(3600) << qint64(0)
                                               << qint64(1200) << false
                                               << "Sync: Same day - server time (3600) > local time (1200). Keeping local (consumed time).";
        // On the same day the lower time wins in either direction. Here 1200 from the server
        // replaces the local 3600, and taking the server's figure stamps the grant time even
        // though the amount went down.
        QTest::newRow("same day, server lower") << today << todayLater << qint64(3600) << qint64(1200) << qint64(0)
                                                << qint64(1200) << true
                                                << "Sync: Same day - server time (1200) < local time (3600). Taking server (synced from Android).";
        QTest::newRow("same day, equal") << today << todayLater << qint64(1800) << qint64(1800) << qint64(0)
                                         << qint64(1800) << false << "Sync: Times are equal (1800), keeping local.";
        // With no premium time in the answer, the daily time of 5000 is used in its place and then
        // cut to the hour's 3600.
        QTest::newRow("daily time stands in, capped") << "" << today << qint64(0) << qint64(0) << qint64(5000)
                                                      << qint64(3600) << true << "[Sync] Clamped server free time: 5000 -> 3600";
        // The cap also applies when the local time is kept: 5000 becomes 3600, but no grant is
        // stamped because nothing came from the server.
        QTest::newRow("kept local time capped") << today << "" << qint64(5000) << qint64(100) << qint64(0) << qint64(3600)
                                                << false << "[Sync] Clamped local freeTimeRemaining: 5000 -> 3600";
    }

    void freeTimeDecision()
    {
        QFETCH(QString, localDate);
        QFETCH(QString, serverDate);
        QFETCH(qint64, localTime);
        QFETCH(qint64, premiumTime);
        QFETCH(qint64, dailyTime);
        QFETCH(qint64, expectedTime);
        QFETCH(bool, grantedNow);
        QFETCH(QString, line);
        _user->lastCheckinDate = dateOf(localDate);
        _user->freeTimeRemaining = localTime;
        UserGroupResponse answer;
        answer.userGroup = "free";
        answer.premiumTimeRemaining = premiumTime;
        answer.dailyTimeRemaining = dailyTime;
        answer.lastCheckinDate = textOf(serverDate);

        ConsoleCapture console(false);
        runTask(service().updateUserFromGroupResponse(answer));

        QVERIFY2(console.contains(line), qPrintable(console.text()));
        QCOMPARE(_user->freeTimeRemaining, expectedTime);
        // The manual clock stands still during the case, so exact equality works. init() cleared
        // the field, so a match can only come from this merge.
        QCOMPARE(_user->freeTimeGrantedAt == std::optional(now()), grantedNow);
        // The row with 5000 seconds of daily time feeds them into the free time; for a free user
        // they must not turn into a daily limit as well.
        QCOMPARE(_user->dailyTimeLimit, 0);
        // The answer's check-in date is taken over whenever it has one.
        QCOMPARE(_user->lastCheckinDate, serverDate.isEmpty() ? dateOf(localDate) : dateOf(serverDate));
        // The stored figure must be the one after the cap, not the raw value from either side.
        QCOMPARE(storedUser()["free_time_remaining"].get<qint64>(), expectedTime);
    }

    // For an intermediate user the answer's daily time does become the daily limit: 7000 replaces
    // the 10800 that comes with the group. The case signs in its own user, so _user is no longer
    // the current one here.
    void groupAnswerTakesLimitsAndThrottling()
    {
        auto user = UserServiceFixture::signIn(UserServiceFixture::intermediateUser());
        UserGroupResponse answer;
        answer.userGroup = "intermediate";
        answer.dailyTimeRemaining = 7000;
        answer.speedThrottled = true;
        answer.throttledSpeedKbps = 512;
        answer.zunoRate = 0.3;
        answer.monthlyHighSpeedLimit = 100 * GB;
        runTask(service().updateUserFromGroupResponse(answer));
        QCOMPARE(user->dailyTimeLimit, 7000);
        QVERIFY(user->speedThrottled);
        QCOMPARE(user->throttledSpeedKbps, 512);
        QCOMPARE(user->zunoRate, 0.3);
        QCOMPARE(user->monthlyDataLimit, 100 * GB);
    }

    // The lower of the two counts wins, with two exceptions covered by the last two rows.
    void monthlyUseIsLoweredButNeverRaised_data()
    {
        QTest::addColumn<qint64>("local");
        QTest::addColumn<qint64>("backend");
        QTest::addColumn<qint64>("expected");
        QTest::newRow("backend lower") << 5 * GB << 3 * GB << 3 * GB;
        QTest::newRow("backend higher") << 3 * GB << 5 * GB << 3 * GB;
        // A local count of zero gives way to the backend's figure, so this is the one row where
        // the use goes up, from 0 to 5 GB.
        QTest::newRow("local zero") << qint64(0) << 5 * GB << 5 * GB;
        // Although -1 is lower than 3 GB, a negative figure is ignored rather than taken as the
        // minimum.
        QTest::newRow("backend negative") << 3 * GB << qint64(-1) << 3 * GB;
    }

    void monthlyUseIsLoweredButNeverRaised()
    {
        QFETCH(qint64, local);
        QFETCH(qint64, backend);
        QFETCH(qint64, expected);
        _user->monthlyDataUsed = local;
        UserGroupResponse answer;
        answer.monthlyHighSpeedUsed = backend;
        runTask(service().updateUserFromGroupResponse(answer));
        QCOMPARE(_user->monthlyDataUsed, expected);
    }

    // The merge is not all-or-nothing: fields are written to the user one after another, and a
    // date that cannot be parsed throws before the save. Memory and preferences then differ until
    // the next save.
    void anUnreadableCheckinDateFailsTheMergeUnsaved()
    {
        _user->speedThrottled = false;
        // Stores the flag as false first, so the last check compares against a known saved value.
        runTask(service().setCurrentUser(_user));
        UserGroupResponse answer;
        answer.speedThrottled = true;
        answer.lastCheckinDate = QString("not a date");
        ConsoleCapture console(false);
        QVERIFY_THROWS_EXCEPTION(std::exception, runTask(service().updateUserFromGroupResponse(answer)));
        QVERIFY(console.contains("Error parsing server checkin date: "));
        QVERIFY(_user->speedThrottled);                          // changed before the failure
        QCOMPARE(storedUser()["speed_throttled"].get<bool>(), false); // but not saved
    }

    // Unlike the group answer, the statistics overwrite the fields without weighing them against
    // local values. The user is on the free plan, yet the daily limit is written as 1800, where a
    // group answer leaves it at 0.
    void usageStatisticsReplaceTheCounts()
    {
        _user->monthlyDataUsed = 5 * GB;
        UsageStatsResponse stats;
        stats.dailyTimeLimit = 1800;
        stats.dailyTimeUsed = 600;
        stats.monthlyHighSpeedUsed = GB;
        stats.monthlyHighSpeedLimit = 2 * GB;
        stats.speedThrottled = true;
        stats.throttledSpeedKbps = 100;
        stats.zunoBalance = 12.5;
        stats.zunoRate = 0.2;
        runTask(service().updateUserFromUsageStats(stats));
        QCOMPARE(_user->dailyTimeLimit, 1800);
        QCOMPARE(_user->dailyTimeUsed, 600);
        QCOMPARE(_user->monthlyDataUsed, GB); // taken as it comes, lower or higher
        QCOMPARE(_user->monthlyDataLimit, 2 * GB);
        QVERIFY(_user->speedThrottled);
        QCOMPARE(_user->zunoBalance, 12.5);
        QCOMPARE(storedUser()["zuno_balance"].get<double>(), 12.5);
    }

    void aSuccessfulCheckinGrantsExactlyAnHour()
    {
        // Starting from 1200 shows that the hour replaces what is left; adding it would give 4800.
        _user->freeTimeRemaining = 1200;
        _user->checkinStreak = 4;
        const auto response = CheckinResponse::fromJson(
            Json{{"success", true}, {"data", {{"status", "success"}, {"time_granted_seconds", 3600}}}});
        runTask(service().updateUserFromCheckin(*response));
        QCOMPARE(_user->freeTimeRemaining, 3600);
        QCOMPARE(_user->checkinStreak, 5);
        // The response carries no date, so both stamps come from the store's clock.
        QCOMPARE(_user->lastCheckinDate, std::optional(now()));
        QCOMPARE(_user->freeTimeGrantedAt, std::optional(now()));
        // The free time is also kept under a preference key of its own, beside the copy inside the
        // stored user.
        QCOMPARE(UserServiceFixture::preferences().getInt("free_time_remaining"), std::optional<qint64>(3600));
        QVERIFY(!service().needsCheckin());
    }

    // The outer success flag is true here as well; it is the inner status that decides. Anything
    // done on the strength of the outer flag alone would refill the 1200 seconds.
    void anUnsuccessfulCheckinChangesNothing()
    {
        _user->freeTimeRemaining = 1200;
        const auto response = CheckinResponse::fromJson(
            Json{{"success", true}, {"data", {{"status", "already_checked_in"}}}});
        ConsoleCapture console(false);
        runTask(service().updateUserFromCheckin(*response));
        QCOMPARE(_user->freeTimeRemaining, 1200);
        QCOMPARE(_user->checkinStreak, 0);
        QVERIFY(console.contains("[DEBUG] Check-in not successful or user is null"));
    }

    // For a free user who has checked in today the lower time wins, so used time does not come
    // back; otherwise the higher one wins, up to 3600. A premium user gets the higher time
    // whatever the check-in date, without the cap.
    void remainingTimeFromTheBackend_data()
    {
        QTest::addColumn<QString>("plan");
        QTest::addColumn<bool>("checkedInToday");
        QTest::addColumn<qint64>("local");
        QTest::addColumn<qint64>("backend");
        QTest::addColumn<qint64>("expected");
        QTest::newRow("free, checked in today: lower wins") << "Free" << true << qint64(1800) << qint64(3600) << qint64(1800);
        QTest::newRow("free, checked in today: takes lower") << "Free" << true << qint64(3600) << qint64(1200) << qint64(1200);
        QTest::newRow("free, not today: higher wins") << "Free" << false << qint64(1800) << qint64(3600) << qint64(3600);
        // The higher of 0 and 7200 is 7200, which the cap then cuts to 3600.
        QTest::newRow("free, capped") << "Free" << false << qint64(0) << qint64(7200) << qint64(3600);
        QTest::newRow("premium, higher") << "Premium" << true << qint64(100) << qint64(90000) << qint64(90000);
        QTest::newRow("premium, lower ignored") << "Premium" << false << qint64(5000) << qint64(100) << qint64(5000);
    }

    void remainingTimeFromTheBackend()
    {
        QFETCH(QString, plan);
        QFETCH(bool, checkedInToday);
        QFETCH(qint64, local);
        QFETCH(qint64, backend);
        QFETCH(qint64, expected);
        _user->subscriptionPlan = plan;
        _user->freeTimeRemaining = local;
        // Left alone, the date stays empty from init(), so "not today" in the rows means no
        // check-in at all.
        if (checkedInToday)
            _user->lastCheckinDate = DateTime::local(2024, 5, 1, 7);
        // The two usage figures are taken as they come in all rows; only the free time goes
        // through the choice between local and backend.
        _fixture.backend->setAnswer(getTimePath, Answer::json({{"free_time_remaining", backend},
                                                               {"daily_time_used", 321},
                                                               {"monthly_data_used", 654}}));
        QSignalSpy changed(&service(), &UserService::changed);
        runTask(service().retrieveRemainingTimeFromBackend("tok"));

        QCOMPARE(_user->freeTimeRemaining, expected);
        QCOMPARE(_user->dailyTimeUsed, 321);
        QCOMPARE(_user->monthlyDataUsed, 654);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(storedUser()["daily_time_used"].get<qint64>(), 321);
        const auto sent = _fixture.backend->requestsTo(getTimePath);
        QCOMPARE(sent.size(), 1);
        QCOMPARE(sent[0].query, QString("user_id=42"));
        QCOMPARE(sent[0].header("Authorization"), QByteArray("Bearer tok"));
    }

    // The number arrives as a string. That counts as an error: the user stays as it was and no
    // change is signalled, in contrast to the failed request in the next case.
    void remainingTimeOfTheWrongKindIsIgnored()
    {
        _user->freeTimeRemaining = 100;
        _fixture.backend->setAnswer(getTimePath, Answer::json({{"free_time_remaining", "3600"}}));
        QSignalSpy changed(&service(), &UserService::changed);
        ConsoleCapture console(false);
        runTask(service().retrieveRemainingTimeFromBackend("tok"));
        QCOMPARE(_user->freeTimeRemaining, 100);
        QCOMPARE(changed.count(), 0);
        QVERIFY(console.contains("[UserService] Error retrieving time from backend: "));
    }

    // An HTTP error leaves the values alone but still saves and signals once. The 100 was set only
    // in memory, so finding it in the preferences proves the save.
    void aFailedReadOnlySavesAndNotifies()
    {
        _user->freeTimeRemaining = 100;
        _fixture.backend->setAnswer(getTimePath, Answer::json({{"message", "nope"}}, 500));
        QSignalSpy changed(&service(), &UserService::changed);
        runTask(service().retrieveRemainingTimeFromBackend("tok"));
        QCOMPARE(_user->freeTimeRemaining, 100);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(storedUser()["free_time_remaining"].get<qint64>(), 100);
    }

    void sendingTheRemainingTime()
    {
        // Three different numbers, so that fields swapped in the request body would show.
        _user->dailyTimeUsed = 11;
        _user->freeTimeRemaining = 22;
        _user->monthlyDataUsed = 33;
        _fixture.backend->setAnswer(syncTimePath, Answer::json({{"success", true}}));
        ConsoleCapture console(false);
        runTask(service().syncRemainingTimeToBackend("tok"));
        QVERIFY(console.contains("[UserService] Time synced successfully to backend"));
        const Json body = _fixture.backend->requestsTo(syncTimePath).value(0).json();
        QCOMPARE(body["user_id"].get<std::string>(), "42");
        QCOMPARE(body["daily_time_used"].get<qint64>(), 11);
        QCOMPARE(body["free_time_remaining"].get<qint64>(), 22);
        QCOMPARE(body["monthly_data_used"].get<qint64>(), 33);
        QVERIFY(DateTime::parseIso(JsonUtil::toQString(body["last_sync"].get<std::string>())));

        // The same call now meets a refusal. It returns without throwing and logs the message from
        // the answer's body.
        _fixture.backend->setAnswer(syncTimePath, Answer::json({{"message", "rejected"}}, 400));
        runTask(service().syncRemainingTimeToBackend("tok"));
        QVERIFY(console.contains("[UserService] Failed to sync time to backend: rejected"));
    }
};

// The class with Q_OBJECT is declared in a .cpp file, so the moc output has to be included below
// it.
QV_REGISTER_TEST(UserServiceMergeTest)
#include "UserServiceMergeTest.moc"
