/*
 * Checks the strict reader and the writer of UserGroupResponse. Missing or null keys give
 * defaults, a wrong kind fails the read and sets an error text, and one field is also read from a
 * camel-case alias. Output uses snake-case keys in a fixed order, so a record read through the
 * alias is normalised once it is written.
 */
#include "models/RecordTestHelpers.h"
#include "models/UserGroupResponse.h"
#include "support/TestRegistry.h"

#include <QTest>

using namespace RecordTest;

class UserGroupResponseTest : public QObject
{
    Q_OBJECT

private slots:
    void emptyAnswerGivesDefaults()
    {
        const auto a = UserGroupResponse::fromJson(Json::object());
        QVERIFY(a);
        QVERIFY(!a->success && !a->canSelectNodes && !a->speedThrottled && !a->trialExpired);
        QCOMPARE(a->userGroup, QString("free"));
        // This is the one boolean whose default is true; an empty answer therefore asks for a
        // check-in.
        QVERIFY(a->needsCheckin);
        QCOMPARE(a->monthlyHighSpeedLimit, 5368709120LL);
        QCOMPARE(a->throttledSpeedKbps, 2000);
        QCOMPARE(a->zunoRate, 0.1);
        QCOMPARE(a->dailyTimeRemaining + a->monthlyHighSpeedUsed + a->trialDaysRemaining + a->dailyTimeLimit
                     + a->dailyTimeUsed + a->premiumTimeRemaining,
                 0);
        QVERIFY(a->message.isEmpty() && !a->lastCheckinDate && !a->trialExpiryDate && !a->proxyMode);
    }

    void readsKindsStrictly_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("readable");
        // An integer is accepted for a real field, but not the reverse: 3600.0 is refused for an
        // integer field even though it has no fraction. Text is never parsed into numbers or
        // booleans here.
        QTest::newRow("integer rate") << R"({"zuno_rate": 1})" << true;
        QTest::newRow("text rate") << R"({"zuno_rate": "0.1"})" << false;
        QTest::newRow("3600.0 for an integer") << R"({"daily_time_limit": 3600.0})" << false;
        QTest::newRow("digit text for an integer") << R"({"daily_time_remaining": "60"})" << false;
        QTest::newRow("text for a boolean") << R"({"success": "true"})" << false;
        QTest::newRow("number for a text") << R"({"user_group": 1})" << false;
        QTest::newRow("number for an optional text") << R"({"proxy_mode": 1})" << false;
        // Null is treated like a missing key for required and optional fields alike, so it does
        // not count as a wrong kind.
        QTest::newRow("nulls are defaults") << R"({"success": null, "zuno_rate": null, "proxy_mode": null})" << true;
    }
    void readsKindsStrictly()
    {
        QFETCH(QString, answer);
        QFETCH(bool, readable);
        QString error;
        QCOMPARE(UserGroupResponse::fromJson(json(answer), &error).has_value(), readable);
        // The error text must be filled exactly when the read fails. A successful read has to
        // leave it empty, so callers can show it without a second check.
        QCOMPARE(error.isEmpty(), readable);
    }

    void readsTheCamelCaseAliasAndWritesOnlySnakeCase()
    {
        const auto camel = UserGroupResponse::fromJson(json(R"({"premiumTimeRemaining": 120})"));
        QCOMPARE(camel->premiumTimeRemaining, 120);
        // With both spellings present the snake-case value 5 wins over 120, so the alias matters
        // only when the main key is absent.
        const auto both = UserGroupResponse::fromJson(json(R"({"premium_time_remaining": 5, "premiumTimeRemaining": 120})"));
        QCOMPARE(both->premiumTimeRemaining, 5);
        QCOMPARE(UserGroupResponse::fromJson(json(R"({"zuno_rate": 1})"))->zunoRate, 1.0);

        // Writes the record that came in through the alias. Its 120 must now appear under
        // premium_time_remaining, and the exact key list proves that the camel-case key is not
        // written as well.
        const Json written = camel->toJson();
        QCOMPARE(keysOf(written), QStringList({"success", "message", "user_group", "can_select_nodes",
                                               "daily_time_remaining", "speed_throttled", "needs_checkin",
                                               "last_checkin_date", "monthly_high_speed_limit", "monthly_high_speed_used",
                                               "throttled_speed_kbps", "zuno_rate", "trial_expired",
                                               "trial_days_remaining", "trial_expiry_date", "daily_time_limit",
                                               "daily_time_used", "premium_time_remaining", "proxy_mode"}));
        QCOMPARE(written.at("premium_time_remaining").get<qint64>(), 120);
        // Reading the output and writing it again must give the same text, which covers all fields
        // without comparing each of them.
        QCOMPARE(dumped(UserGroupResponse::fromJson(written)->toJson()), dumped(written));
    }

    void survivesHostileInput()
    {
        // The optional texts get values here so that the starting JSON holds real strings under
        // last_checkin_date and proxy_mode. Some disturbed values must be refused, hence the
        // result above 0.
        const Json valid = UserGroupResponse{.lastCheckinDate = "2024-05-01", .proxyMode = "tun"}.toJson();
        QVERIFY(readWithHostileValues(valid, [](const Json& j, QString* e) { return UserGroupResponse::fromJson(j, e).has_value(); }) > 0);
    }
};

QV_REGISTER_TEST(UserGroupResponseTest)
#include "UserGroupResponseTest.moc"
