/*
 * Checks the User record: reading it from JSON, writing it back, and the rules computed from its
 * fields, such as tier, remaining time, days left and check-in permission. Reading mixes strict
 * and lenient fields, so the tables record which keys refuse a wrong kind and which fall back.
 * Rules that depend on the current time use a manual clock, installed before each test and removed
 * after it. The last test feeds damaged values and damaged text through the same path.
 */
#include "models/User.h"
#include "support/ManualClock.h"
#include "support/TestJson.h"
#include "support/TestRegistry.h"

#include <QRandomGenerator>
#include <QSet>
#include <QTest>

namespace {

using TestJson::json;

User read(const QString& text)
{
    return TestJson::readRecord<User>(text);
}

// Turns an optional time into text so that tables can hold expected times as strings, with "none"
// for no value.
QString iso(const std::optional<DateTime>& time)
{
    return time ? time->toIsoString() : QStringLiteral("none");
}

} // namespace

class UserTest : public QObject
{
    Q_OBJECT

private:
    // Clock is handed a pointer to this member, so it has to live as long as it is installed. The
    // tests that need another moment move it with set().
    ManualClock _clock{DateTime::local(2024, 5, 1, 9, 30)};

private slots:
    // Qt Test calls this before every test function and every data row. Setting the time again
    // matters because the midnight test moves the clock, and later tests count on 09:30 on 1 May
    // 2024.
    void init()
    {
        _clock.set(DateTime::local(2024, 5, 1, 9, 30));
        Clock::install(&_clock);
    }
    // Runs after every test and row, also after a failed one, so Clock does not keep pointing at
    // this object's member.
    void cleanup() { Clock::install(nullptr); }

    void emptyObjectGivesDefaults()
    {
        const User u = read("{}");
        QCOMPARE(u.id, QString());
        QVERIFY(u.email.isEmpty() && u.name.isEmpty() && !u.profileImage);
        QCOMPARE(u.subscriptionPlan, QString("Free"));
        QVERIFY(!u.subscriptionExpiry);
        QCOMPARE(u.daysLeft, 0);
        QVERIFY(!u.isActive);
        // Missing creation and update times take the clock's current time. With the manual clock
        // the comparison is exact.
        QCOMPARE(u.createdAt, _clock.now());
        QCOMPARE(u.updatedAt, _clock.now());
        QVERIFY(u.deviceIds.isEmpty());
        QCOMPARE(u.maxDevices, 1);
        QCOMPARE(u.userGroup, QString("free"));
        QVERIFY(!u.speedThrottled);
        QCOMPARE(u.throttledSpeedKbps, 5000);
        QCOMPARE(u.monthlyDataLimit, User::fiveGiB);
        QCOMPARE(u.zunoRate, 0.1);
        QCOMPARE(u.dailyTimeLimit + u.dailyTimeUsed + u.freeTimeRemaining + u.checkinStreak + u.monthlyDataUsed, 0);
        QCOMPARE(u.zunoBalance, 0.0);
        QVERIFY(!u.lastCheckinDate && !u.freeTimeGrantedAt && !u.currentDeviceId);
    }

    // The flag and the rate count only as a pair. If either is missing or null, throttling is off
    // and the speed follows the group: 5000 for free in any letter case, 0 for others. If both are
    // present, the flag must be the boolean true and the rate is read from an integer or digit
    // text, with 5000 when unreadable.
    void throttleRule_data()
    {
        QTest::addColumn<QString>("object");
        QTest::addColumn<bool>("throttled");
        QTest::addColumn<qint64>("kbps");
        QTest::newRow("flag alone, free group") << R"({"speed_throttled": true})" << false << qint64(5000);
        QTest::newRow("flag alone, group Free") << R"({"speed_throttled": true, "user_group": "Free"})" << false << qint64(5000);
        QTest::newRow("flag alone, premium group") << R"({"speed_throttled": true, "user_group": "premium"})" << false << qint64(0);
        // The given 300 is ignored because there is no flag. The missing group defaults to "free",
        // which gives 5000.
        QTest::newRow("rate alone") << R"({"throttled_speed_kbps": 300})" << false << qint64(5000);
        QTest::newRow("both") << R"({"speed_throttled": true, "throttled_speed_kbps": 300})" << true << qint64(300);
        // Throttling is off, yet the rate 250 is still stored, since both keys are present.
        QTest::newRow("rate from text") << R"({"speed_throttled": false, "throttled_speed_kbps": "250"})" << false << qint64(250);
        QTest::newRow("rate unreadable") << R"({"speed_throttled": true, "throttled_speed_kbps": "fast"})" << true << qint64(5000);
        // A real such as 2000.0 is not accepted as a rate, so the fallback 5000 is used while the
        // flag stays on.
        QTest::newRow("rate real") << R"({"speed_throttled": true, "throttled_speed_kbps": 2000.0})" << true << qint64(5000);
        // The number 1 does not count as true, but the key is present, so the pair rule still
        // applies and 300 is kept.
        QTest::newRow("flag 1 is not true") << R"({"speed_throttled": 1, "throttled_speed_kbps": 300})" << false << qint64(300);
        QTest::newRow("flag text true is not true") << R"({"speed_throttled": "true", "throttled_speed_kbps": 300})" << false << qint64(300);
        QTest::newRow("null counts as absent") << R"({"speed_throttled": true, "throttled_speed_kbps": null, "user_group": "x"})"
                                               << false << qint64(0);
    }
    void throttleRule()
    {
        QFETCH(QString, object);
        QFETCH(bool, throttled);
        QFETCH(qint64, kbps);
        const User u = read(object);
        QCOMPARE(u.speedThrottled, throttled);
        QCOMPARE(u.throttledSpeedKbps, kbps);
    }

    // Three keys can carry the expiry and each has its own rules. subscription_expiry takes ISO
    // text, digit text or a number; expiryDate takes only whole milliseconds, as number or digit
    // text; expires_at takes date text and falls back to the current time when it cannot be read.
    void expiryKeyMatrix_data()
    {
        QTest::addColumn<QString>("object");
        QTest::addColumn<QString>("expiry"); // "none", "now" or the ISO text
        // Built through DateTime instead of being written out, so the expected text holds in
        // whatever time zone the test runs.
        const QString ms = DateTime::fromMillisecondsSinceEpoch(1714550000000).toIsoString();
        QTest::newRow("iso under subscription_expiry")
            << R"({"subscription_expiry": "2024-06-01T10:00:00.123456"})" << "2024-06-01T10:00:00.123456";
        QTest::newRow("digits text under subscription_expiry") << R"({"subscription_expiry": "1714550000000"})" << ms;
        QTest::newRow("number under subscription_expiry") << R"({"subscription_expiry": 1714550000000})" << ms;
        // Zero means no expiry, not the start of 1970.
        QTest::newRow("zero under subscription_expiry") << R"({"subscription_expiry": "0"})" << "none";
        QTest::newRow("words under subscription_expiry") << R"({"subscription_expiry": "soon"})" << "none";
        QTest::newRow("integer under expiryDate") << R"({"expiryDate": 1714550000000})" << ms;
        QTest::newRow("digits text under expiryDate") << R"({"expiryDate": "1714550000000"})" << ms;
        // The same kind of date text that subscription_expiry reads is refused here, because this
        // key is for milliseconds only.
        QTest::newRow("iso text under expiryDate") << R"({"expiryDate": "2024-06-01"})" << "none";
        QTest::newRow("negative under expiryDate") << R"({"expiryDate": -5})" << "none";
        QTest::newRow("real under expiryDate") << R"({"expiryDate": 1714550000000.0})" << "none";
        // The largest signed 64-bit integer lies far outside any calendar date, so it must give no
        // expiry instead of an overflowing time.
        QTest::newRow("huge under expiryDate") << R"({"expiryDate": 9223372036854775807})" << "none";
        QTest::newRow("zoned text under expires_at") << R"({"expires_at": "2024-06-01T10:00:00Z"})" << "2024-06-01T10:00:00.000Z";
        // Unlike the other two keys, unreadable text gives the current time here, so the
        // subscription ends now instead of having no end.
        QTest::newRow("unreadable under expires_at") << R"({"expires_at": "never"})" << "now";
        // The date under expires_at is readable but must not be used, although neither earlier key
        // gives a time. Searching on until some key yields a value would break this.
        QTest::newRow("first present key wins") << R"({"subscription_expiry": null, "expiryDate": "x", "expires_at": "2024-06-01"})"
                                                << "none";
        QTest::newRow("no key") << R"({})" << "none";
    }
    void expiryKeyMatrix()
    {
        QFETCH(QString, object);
        QFETCH(QString, expiry);
        const User u = read(object);
        // "now" is resolved here and not in the table, because the data slot runs outside the
        // per-row init() that sets the clock.
        QCOMPARE(iso(u.subscriptionExpiry), expiry == "now" ? _clock.now().toIsoString() : expiry);
    }

    void readsOtherFields()
    {
        // The adjacent raw strings join into one object. Several keys conflict on purpose: status
        // "active" outweighs is_active false, and plan outweighs subscription_plan.
        const User u = read(R"({"id": 42, "status": "active", "is_active": false, "zuno_balance": 3,)"
                            R"("plan": "premium", "subscription_plan": "basic", "device_ids": ["a", "b"],)"
                            R"("created_at": "2024-04-01 08:00:00", "last_checkin_date": "garbage"})");
        QCOMPARE(u.id, QString("42"));
        QVERIFY(u.isActive);
        QCOMPARE(u.zunoBalance, 3.0);
        QCOMPARE(u.subscriptionPlan, QString("premium"));
        QCOMPARE(u.deviceIds, QStringList({"a", "b"}));
        QCOMPARE(u.createdAt, DateTime::local(2024, 4, 1, 8));
        // A check-in date that cannot be read becomes the current time instead of no value.
        QCOMPARE(u.lastCheckinDate, std::optional<DateTime>(_clock.now()));
        QVERIFY(read(R"({"is_active": true})").isActive);
        // Both signs of activity are exact: is_active must be a boolean, and status must match
        // "active" including its letter case.
        QVERIFY(!read(R"({"is_active": "true", "status": "Active"})").isActive);
        QCOMPARE(read(R"({"subscription_plan": "basic"})").subscriptionPlan, QString("basic"));
    }

    void rejectsWrongKinds_data()
    {
        QTest::addColumn<QString>("object");
        QTest::addColumn<QString>("key");
        // Integer fields refuse reals and digit text, unlike throttled_speed_kbps, which reads
        // "250".
        QTest::newRow("fraction days_left") << R"({"days_left": 3.5})" << "days_left";
        QTest::newRow("numeric text days_left") << R"({"days_left": "3"})" << "days_left";
        QTest::newRow("3600.0 daily limit") << R"({"daily_time_limit": 3600.0})" << "daily_time_limit";
        QTest::newRow("integer beyond 64 bits") << R"({"monthly_data_used": 18446744073709551615})" << "monthly_data_used";
        QTest::newRow("email number") << R"({"email": 1})" << "email";
        // A wrong kind under plan fails the read even though subscription_plan is valid. The
        // second key helps only when plan is missing, not when it is bad.
        QTest::newRow("plan number") << R"({"plan": 1, "subscription_plan": "basic"})" << "plan";
        QTest::newRow("subscription_plan boolean") << R"({"subscription_plan": true})" << "subscription_plan";
        QTest::newRow("group array") << R"({"user_group": []})" << "user_group";
        QTest::newRow("profile image number") << R"({"profile_image": 5})" << "profile_image";
        // One wrong element is enough to refuse the whole list; it is neither skipped nor
        // converted to text.
        QTest::newRow("device ids of numbers") << R"({"device_ids": ["a", 1]})" << "device_ids";
        QTest::newRow("device ids text") << R"({"device_ids": "a"})" << "device_ids";
        QTest::newRow("zuno rate text") << R"({"zuno_rate": "0.1"})" << "zuno_rate";
        QTest::newRow("created_at number") << R"({"created_at": 1714550000})" << "created_at";
        QTest::newRow("not an object") << R"([])" << "object";
    }
    void rejectsWrongKinds()
    {
        QFETCH(QString, object);
        QFETCH(QString, key);
        QString error;
        QVERIFY(!User::fromJson(json(object), &error));
        // The error has to name the offending key, so that a refused record can be traced to its
        // field. For a value that is not an object, the message must say "object".
        QVERIFY2(error.contains(key), qPrintable(error));
    }

    // Writes a fully filled user, checks key order and number and time formats, then reads the
    // text back. Time fields use odd milliseconds and microseconds, so any loss of precision
    // shows.
    void writesFixedKeysAndReadsBackToTheMicrosecond()
    {
        // C++ requires designated initialisers in declaration order, so moving a member in User
        // breaks this and similar lines at compile time.
        const User original{
            .id = "7", .email = "a@example.com", .name = "Ann", .profileImage = "p.png", .subscriptionPlan = "premium",
            .subscriptionExpiry = DateTime::local(2024, 6, 1, 10, 0, 0, 123, 456), .daysLeft = 31, .isActive = true,
            .createdAt = DateTime::local(2024, 1, 2, 3, 4, 5, 6, 7), .updatedAt = DateTime::utc(2024, 2, 3, 4, 5, 6, 7),
            .deviceIds = {"d1", "d2"}, .maxDevices = 3, .currentDeviceId = "d1", .userGroup = "premium",
            .dailyTimeLimit = 10800, .dailyTimeUsed = 60, .freeTimeRemaining = 120, .speedThrottled = true,
            .lastCheckinDate = DateTime::local(2024, 4, 30, 23, 59, 0, 0, 1), .checkinStreak = 4, .zunoBalance = 12.0,
            .monthlyDataUsed = 1000, .monthlyDataLimit = User::twoHundredFiftyGiB, .zunoRate = 0.5,
            .throttledSpeedKbps = 2000, .freeTimeGrantedAt = DateTime::fromMillisecondsSinceEpoch(1714550000123)};
        const Json written = original.toJson();
        QStringList keys;
        for (auto it = written.begin(); it != written.end(); ++it)
            keys << QString::fromStdString(it.key());
        QCOMPARE(keys, QStringList({"id", "email", "name", "profile_image", "subscription_plan", "subscription_expiry",
                                    "days_left", "is_active", "created_at", "updated_at", "device_ids", "max_devices",
                                    "current_device_id", "user_group", "daily_time_limit", "daily_time_used",
                                    "free_time_remaining", "speed_throttled", "last_checkin_date", "checkin_streak",
                                    "zuno_balance", "monthly_data_used", "monthly_data_limit", "zuno_rate",
                                    "throttled_speed_kbps", "free_time_granted_at"}));
        // A local time is written without a zone and with six fraction digits: 123 ms and 456 µs
        // become .123456. The UTC time below has no microseconds and is written with three digits
        // and a Z.
        QCOMPARE(QString::fromStdString(written.at("subscription_expiry").get<std::string>()), QString("2024-06-01T10:00:00.123456"));
        QCOMPARE(QString::fromStdString(written.at("updated_at").get<std::string>()), QString("2024-02-03T04:05:06.007Z"));
        // A whole balance must be written as 12.0, so its JSON kind stays real.
        QCOMPARE(QString::fromStdString(written.at("zuno_balance").dump()), QString("12.0"));

        // Goes through real text instead of passing the JSON value on, so parsing and dumping are
        // part of the round trip.
        const auto back = User::fromJson(*JsonUtil::parse(JsonUtil::dump(written)));
        QVERIFY(back);
        QCOMPARE(JsonUtil::dump(back->toJson()), JsonUtil::dump(written));
        // The times are compared one by one because == on User looks only at the id and would pass
        // with every other field wrong.
        QCOMPARE(back->subscriptionExpiry, original.subscriptionExpiry);
        QCOMPARE(back->createdAt, original.createdAt);
        QCOMPARE(back->updatedAt, original.updatedAt);
        QCOMPARE(back->lastCheckinDate, original.lastCheckinDate);

        // Times without a value are written as null under their key; at() would throw if the key
        // were left out.
        const Json empty = User{}.toJson();
        QVERIFY(empty.at("subscription_expiry").is_null() && empty.at("last_checkin_date").is_null()
                && empty.at("free_time_granted_at").is_null());
    }

    void tierPredicates_data()
    {
        QTest::addColumn<QString>("plan");
        QTest::addColumn<bool>("premium");
        QTest::addColumn<bool>("free");
        QTest::addColumn<bool>("basic");
        // Letter case does not matter for any tier. Basic counts as free too, so the two
        // predicates overlap on purpose.
        QTest::newRow("Free") << "Free" << false << true << false;
        QTest::newRow("FREE") << "FREE" << false << true << false;
        QTest::newRow("basic") << "basic" << false << true << true;
        QTest::newRow("Basic") << "Basic" << false << true << true;
        // Premium matches anywhere in the plan name, whereas an intermediate or unknown plan
        // belongs to none of the three tiers.
        QTest::newRow("premium anywhere") << "super-Premium-yearly" << true << false << false;
        QTest::newRow("intermediate") << "intermediate" << false << false << false;
        QTest::newRow("other") << "trial" << false << false << false;
    }
    void tierPredicates()
    {
        QFETCH(QString, plan);
        QFETCH(bool, premium);
        QFETCH(bool, free);
        QFETCH(bool, basic);
        const User u{.subscriptionPlan = plan};
        QCOMPARE(u.isPremiumUser(), premium);
        QCOMPARE(u.isFreeUser(), free);
        QCOMPARE(u.isBasicUser(), basic);
    }

    void remainingDailyTime_data()
    {
        QTest::addColumn<QString>("plan");
        QTest::addColumn<qint64>("limit");
        QTest::addColumn<qint64>("used");
        QTest::addColumn<qint64>("free");
        QTest::addColumn<qint64>("remaining");
        // For premium the result is the marker -1 whatever the limit is, so callers must not treat
        // it as a number of seconds.
        QTest::newRow("premium") << "premium" << qint64(100) << qint64(0) << qint64(0) << qint64(-1);
        // For free and basic plans only the free time counts: the limit of 10800 is ignored and
        // 900 is returned. A negative stored value, as in the next row, is raised to 0.
        QTest::newRow("free user: free time") << "free" << qint64(10800) << qint64(0) << qint64(900) << qint64(900);
        QTest::newRow("free user never negative") << "basic" << qint64(0) << qint64(0) << qint64(-5) << qint64(0);
        // Other plans get limit minus used plus free time: 10800 - 800 + 600 = 10600.
        QTest::newRow("intermediate") << "intermediate" << qint64(10800) << qint64(800) << qint64(600) << qint64(10600);
        // 100 - 800 + 0 is -700, which must be raised to 0 and not confused with the -1 for
        // premium.
        QTest::newRow("intermediate used up") << "intermediate" << qint64(100) << qint64(800) << qint64(0) << qint64(0);
        // Adding two maximum values overflows a signed 64-bit integer, which is undefined in C++.
        // The sum must stop at the maximum.
        QTest::newRow("no overflow") << "gold" << std::numeric_limits<qint64>::max() << qint64(0)
                                     << std::numeric_limits<qint64>::max() << std::numeric_limits<qint64>::max();
    }
    void remainingDailyTime()
    {
        QFETCH(QString, plan);
        QFETCH(qint64, limit);
        QFETCH(qint64, used);
        QFETCH(qint64, free);
        QFETCH(qint64, remaining);
        const User u{.subscriptionPlan = plan, .dailyTimeLimit = limit, .dailyTimeUsed = used, .freeTimeRemaining = free};
        QCOMPARE(u.remainingDailyTimeSeconds(), remaining);
    }

    void subscriptionAndDaysLeft()
    {
        const DateTime now = _clock.now();
        // Three days and one hour ahead count as 3 whole days. The stored daysLeft of 99 is a
        // decoy: it must be ignored while the subscription is active.
        const User active{.subscriptionPlan = "premium", .subscriptionExpiry = now.addSeconds(3 * 86400 + 3600), .daysLeft = 99};
        QVERIFY(active.hasActiveSubscription());
        QCOMPARE(active.calculatedDaysLeft(), 3);
        // One second past the expiry is enough to end the subscription, and the stored 99 is then
        // returned as it stands.
        const User lapsed{.subscriptionPlan = "premium", .subscriptionExpiry = now.addSeconds(-1), .daysLeft = 99};
        QVERIFY(!lapsed.hasActiveSubscription());
        QCOMPARE(lapsed.calculatedDaysLeft(), 99);
        // A basic plan is not an active subscription even with an expiry ten days ahead, so the
        // stored 5 is used and not 10.
        const User basic{.subscriptionPlan = "Basic", .subscriptionExpiry = now.addDays(10), .daysLeft = 5};
        QVERIFY(!basic.hasActiveSubscription());
        QCOMPARE(basic.calculatedDaysLeft(), 5);
        // Without an expiry, a premium plan is not active either; both parts are needed.
        QVERIFY(!(User{.subscriptionPlan = "premium"}).hasActiveSubscription());
    }

    void canCheckInToday_data()
    {
        QTest::addColumn<QString>("plan");
        QTest::addColumn<int>("expiryDays"); // 0: none
        QTest::addColumn<bool>("checkedInBefore");
        QTest::addColumn<bool>("expected");
        // Premium and intermediate plans cannot check in, but they match differently: intermediate
        // counts anywhere in the name, while premium inside "super-premium" does not.
        // isPremiumUser() does match premium anywhere, so the two rules cannot share one test.
        QTest::newRow("premium plan") << "premium" << 0 << false << false;
        QTest::newRow("intermediate anywhere") << "pro-intermediate" << 0 << false << false;
        QTest::newRow("premium not at start may check in") << "super-premium" << 0 << false << true;
        // An expired basic plan loses the check-in, while the "gold" row below shows that an
        // expiry in the past does not block every plan.
        QTest::newRow("basic expired yesterday") << "basic" << -1 << false << false;
        QTest::newRow("free expiring tomorrow") << "free" << 1 << false << true;
        QTest::newRow("other plan, expired, never checked in") << "gold" << -1 << false << true;
        QTest::newRow("never checked in") << "Free" << 0 << false << true;
    }
    void canCheckInToday()
    {
        QFETCH(QString, plan);
        QFETCH(int, expiryDays);
        QFETCH(bool, checkedInBefore);
        QFETCH(bool, expected);
        User u{.subscriptionPlan = plan};
        if (expiryDays != 0)
            u.subscriptionExpiry = _clock.now().addDays(expiryDays);
        if (checkedInBefore)
            u.lastCheckinDate = _clock.now().addDays(-1);
        QCOMPARE(u.canCheckInToday(), expected);
    }

    // The rule goes by calendar day, not by 24 hours. A check-in at 23:59 blocks the rest of 30
    // April, up to the last millisecond, and a new one is allowed at 00:01 on 1 May, two minutes
    // later.
    void canCheckInAgainJustAfterMidnight()
    {
        const User u{.subscriptionPlan = "trial", .lastCheckinDate = DateTime::local(2024, 4, 30, 23, 59)};
        _clock.set(DateTime::local(2024, 4, 30, 23, 59, 59, 999));
        QVERIFY(!u.canCheckInToday());
        _clock.set(DateTime::local(2024, 5, 1, 0, 1));
        QVERIFY(u.canCheckInToday());
        // The clock still stands at 00:01 on 1 May, so a check-in 30 seconds after midnight falls
        // on the same day and blocks another.
        const User checkedInToday{.subscriptionPlan = "free", .lastCheckinDate = DateTime::local(2024, 5, 1, 0, 0, 30)};
        QVERIFY(!checkedInToday.canCheckInToday());
    }

    void groupPresets_data()
    {
        QTest::addColumn<QString>("group");
        QTest::addColumn<qint64>("dailyLimit");
        QTest::addColumn<qint64>("monthlyLimit");
        QTest::addColumn<double>("rate");
        QTest::addColumn<qint64>("kbps");
        QTest::addColumn<bool>("throttled");
        QTest::newRow("free") << "free" << qint64(0) << User::fiveGiB << 0.1 << qint64(5000) << false;
        QTest::newRow("intermediate") << "intermediate" << qint64(10800) << User::twoHundredFiftyGiB << 0.2 << qint64(0) << false;
        QTest::newRow("premium") << "premium" << qint64(0) << User::twoHundredFiftyGiB << 0.5 << qint64(0) << false;
        // Group names are matched exactly. "Free" and unknown names change only userGroup and
        // leave the limits, rate and throttling as they were.
        QTest::newRow("Free is only the text") << "Free" << qint64(77) << qint64(123) << 0.9 << qint64(321) << true;
        QTest::newRow("unknown group") << "vip" << qint64(77) << qint64(123) << 0.9 << qint64(321) << true;
    }
    void groupPresets()
    {
        QFETCH(QString, group);
        QFETCH(qint64, dailyLimit);
        QFETCH(qint64, monthlyLimit);
        QFETCH(double, rate);
        QFETCH(qint64, kbps);
        QFETCH(bool, throttled);
        // The starting values differ from those of every preset, so a field that
        // updateForUserGroup() forgets to set for a known group is noticed.
        User u{.dailyTimeLimit = 77, .speedThrottled = true, .monthlyDataLimit = 123, .zunoRate = 0.9, .throttledSpeedKbps = 321};
        u.updateForUserGroup(group);
        QCOMPARE(u.userGroup, group);
        QCOMPARE(u.dailyTimeLimit, dailyLimit);
        QCOMPARE(u.monthlyDataLimit, monthlyLimit);
        QCOMPARE(u.zunoRate, rate);
        QCOMPARE(u.throttledSpeedKbps, kbps);
        QCOMPARE(u.speedThrottled, throttled);
    }

    void copyWithKeepsEverythingElse()
    {
        // The source has values other than the defaults in many fields, so a field dropped by
        // copyWith() would fall back and change the dumped text.
        const User source = read(R"({"id": "1", "email": "a@x", "name": "A", "plan": "basic", "user_group": "intermediate",)"
                                 R"("daily_time_used": 5, "checkin_streak": 3, "zuno_balance": 2.5,)"
                                 R"("last_checkin_date": "2024-04-30T08:00:00", "free_time_granted_at": "2024-04-30T08:00:00.000001",)"
                                 R"("speed_throttled": true, "throttled_speed_kbps": 64})");
        const User copy = source.copyWith({.name = "B"});
        // Takes the source's JSON and swaps just the name. Assigning to an existing key keeps its
        // place, so the dumps can be compared as text.
        Json expected = source.toJson();
        expected["name"] = "B";
        QCOMPARE(JsonUtil::dump(copy.toJson()), JsonUtil::dump(expected));
        // Chains a second copy onto the first: name B must survive while email and plan change.
        QCOMPARE(copy.copyWith({.email = "b@x", .subscriptionPlan = "premium"}).toString(),
                 QString("User(id: 1, email: b@x, name: B, subscriptionPlan: premium)"));
    }

    // Two users with the same id are equal even when their plans differ. The hash must agree with
    // this, or the set below could hold both.
    void equalityFollowsTheId()
    {
        const User a{.id = "1", .subscriptionPlan = "free"};
        const User b{.id = "1", .subscriptionPlan = "premium"};
        QVERIFY(a == b);
        QVERIFY(a != (User{.id = "2"}));
        // The extra parentheses are needed because the preprocessor would otherwise split the
        // macro arguments at the comma between the braces.
        QCOMPARE((QSet<User>{a, b}).size(), 1);
    }

    // First replaces each field in turn with each odd value, then overwrites random bytes in the
    // text. A read may succeed or fail, but it must not crash, and a failed one in the first part
    // must give an error text.
    void survivesHostileInput()
    {
        // Written out from a nearly empty user, so that all keys of the writer are present for the
        // loop, not only id.
        const Json base = read(R"({"id": 1})").toJson();
        // Covers each JSON kind plus extremes: integers at and beyond the signed 64-bit range,
        // digit text too long for it, a six-digit year, and bytes that are not valid UTF-8.
        const QList<Json> hostile = {
            Json(nullptr), Json(true), Json(-1), Json(1.5), Json(1e308), Json(std::numeric_limits<std::uint64_t>::max()),
            Json(std::numeric_limits<qint64>::min()), Json(""), Json("99999999999999999999"), Json("-9223372036854775808"),
            Json("999999-12-31T23:59:59"), Json(std::string("\xff\xfe bad utf-8")), Json::array(), Json::object(),
            json(R"([["x"]])")};
        for (auto it = base.begin(); it != base.end(); ++it) {
            for (const Json& value : hostile) {
                // A fresh copy for each value keeps the other fields valid, so a failure points to
                // a single key and value.
                Json object = base;
                object[it.key()] = value;
                QString error;
                const auto user = User::fromJson(object, &error);
                if (user) {
                    // The results are not compared. An accepted odd value must also get through
                    // writing and the computed rules, since a bad time or number may cause trouble
                    // only there.
                    JsonUtil::dump(user->toJson());
                    user->canCheckInToday();
                    user->calculatedDaysLeft();
                    user->remainingDailyTimeSeconds();
                } else {
                    QVERIFY(!error.isEmpty());
                }
            }
        }
        const std::string text = JsonUtil::dump(base);
        // The fixed seed repeats the same mutations on every run, so a failure can be reproduced.
        QRandomGenerator random(7);
        for (int round = 0; round < 300; ++round) {
            std::string mutated = text;
            // Overwrites up to three bytes per round at random places. The length stays the same,
            // but the text may stop being JSON or UTF-8.
            for (int flips = 0; flips < 3; ++flips)
                mutated[random.bounded(int(mutated.size()))] = char(random.bounded(256));
            // Text that no longer parses is passed over; only what is still JSON reaches
            // User::fromJson(), and either outcome is accepted there.
            if (const auto parsed = JsonUtil::parse(mutated))
                User::fromJson(*parsed);
        }
    }
};

QV_REGISTER_TEST(UserTest)
#include "UserTest.moc"
