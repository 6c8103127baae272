/*
 * Checks that UsageStatsResponse fills missing keys with defaults, refuses values of the wrong
 * JSON kind, and writes a fixed key order that it can read back. Unlike SubscriptionPlan, it makes
 * the whole read fail on a bad value instead of replacing it.
 */
#include "models/RecordTestHelpers.h"
#include "models/UsageStatsResponse.h"
#include "support/TestRegistry.h"

#include <QTest>

using namespace RecordTest;

class UsageStatsResponseTest : public QObject
{
    Q_OBJECT

private slots:
    void emptyAnswerGivesItsOwnDefaults()
    {
        // These defaults belong to this record alone. UserGroupResponse uses 5368709120 and 2000
        // for the monthly limit and throttled speed, so the two sets must not be merged.
        const auto a = UsageStatsResponse::fromJson(Json::object());
        QVERIFY(a);
        QCOMPARE(a->dailyTimeLimit, 3600);
        QCOMPARE(a->dailyTimeRemaining, 3600);
        QCOMPARE(a->monthlyHighSpeedLimit, 1073741824LL);
        QCOMPARE(a->throttledSpeedKbps, 100);
        QCOMPARE(a->zunoBalance, 0.0);
        QCOMPARE(a->zunoRate, 0.1);
        QVERIFY(!a->success && !a->speedThrottled && a->message.isEmpty());
        QCOMPARE(a->dailyTimeUsed + a->monthlyHighSpeedUsed, 0);
    }

    void rejectsWrongKinds_data()
    {
        QTest::addColumn<QString>("answer");
        // 3600.0 is a whole number but a JSON real, and integer fields go by the kind of the
        // value, not by its size.
        QTest::newRow("3600.0 for an integer") << R"({"daily_time_limit": 3600.0})";
        QTest::newRow("text for a number") << R"({"zuno_balance": "1.5"})";
        QTest::newRow("number for a boolean") << R"({"speed_throttled": 1})";
        // 18446744073709551615 is 2^64 - 1, above the signed 64-bit maximum of
        // 9223372036854775807. A plain cast would wrap it to -1, so the read must fail.
        QTest::newRow("integer beyond 64 bits") << R"({"monthly_high_speed_used": 18446744073709551615})";
    }
    void rejectsWrongKinds()
    {
        QFETCH(QString, answer);
        QVERIFY(!UsageStatsResponse::fromJson(json(answer)));
    }

    void writesEveryFieldInOrderAndReadsBack()
    {
        // The balance is given as the integer 3 on purpose: a real field accepts it, and it must
        // come out as 3.0 below.
        const auto a = UsageStatsResponse::fromJson(json(R"({"success": true, "zuno_balance": 3, "daily_time_used": 60})"));
        QVERIFY(a);
        const Json written = a->toJson();
        QCOMPARE(keysOf(written), QStringList({"success", "message", "daily_time_limit", "daily_time_used",
                                               "daily_time_remaining", "monthly_high_speed_limit", "monthly_high_speed_used",
                                               "speed_throttled", "throttled_speed_kbps", "zuno_balance", "zuno_rate"}));
        QCOMPARE(dumped(written.at("zuno_balance")), QString("3.0"));
        // Comparing the dumped text also catches changes in key order and number kind, such as 3
        // instead of 3.0.
        QCOMPARE(dumped(UsageStatsResponse::fromJson(written)->toJson()), dumped(written));
    }

    void survivesHostileInput()
    {
        // The default record's own JSON is the starting point, so every key the writer emits is
        // there to be disturbed. A result above 0 is expected because this reader is strict.
        QVERIFY(readWithHostileValues(UsageStatsResponse{}.toJson(),
                                      [](const Json& j, QString* e) { return UsageStatsResponse::fromJson(j, e).has_value(); }) > 0);
    }
};

QV_REGISTER_TEST(UsageStatsResponseTest)
#include "UsageStatsResponseTest.moc"
