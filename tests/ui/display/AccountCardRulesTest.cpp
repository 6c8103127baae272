/*
 * Checks the pure rules behind the account cards: each test builds a User in memory, passes it to
 * a static function and compares the text, colour or number returned. No backend or widget takes
 * part, and the current time is handed to the membership rule as an argument. The time tests
 * separate free, premium and other plans, because the plan decides whether time is limited and how
 * the remainder is worked out.
 */
#include "support/TestRegistry.h"
#include "base/Clock.h"
#include "ui/display/AccountCardRules.h"

#include <QTest>

// The time card's figure, colour and bar, the membership card's state and the cards' dates.
class AccountCardRulesTest : public QObject
{
    Q_OBJECT

    static User freeUser(qint64 remaining, const QString& plan = "free")
    {
        // Sets just the plan and the free time; the remaining fields keep their defaults. Despite
        // the name, callers also pass other plans.
        User user;
        user.subscriptionPlan = plan;
        user.freeTimeRemaining = remaining;
        return user;
    }

private slots:
    void theFigure_data()
    {
        QTest::addColumn<qint64>("seconds");
        QTest::addColumn<QString>("text");
        // 3725 = 1 * 3600 + 2 * 60 + 5.
        QTest::newRow("an hour, two minutes, five seconds") << qint64(3725) << "01:02:05";
        // Hours do not wrap at a day: 25 hours stay 25 and do not become 01.
        QTest::newRow("hours are never cut") << qint64(25 * 3600) << "25:00:00";
        QTest::newRow("zero") << qint64(0) << "00:00:00";
        // A negative remainder is shown as zero, never with a minus sign.
        QTest::newRow("negative") << qint64(-5) << "00:00:00";
    }

    void theFigure()
    {
        QFETCH(qint64, seconds);
        QTEST(AccountCardRules::formatTime(seconds), "text");
    }

    void theColourAndCounting_data()
    {
        QTest::addColumn<QString>("plan");
        QTest::addColumn<qint64>("remaining");
        QTest::addColumn<bool>("connected");
        QTest::addColumn<bool>("premiumServer");
        QTest::addColumn<QString>("color");
        QTest::addColumn<bool>("counting");
        QTest::addColumn<QString>("note");
        // 299 and 300 pin the limit: red starts below 300 seconds, and 300 itself is not low.
        QTest::newRow("299 red") << "free" << qint64(299) << false << false << "red" << false << "Not Connected";
        QTest::newRow("300 blue") << "free" << qint64(300) << true << false << "blue" << false << "Free Server (No Time Used)";
        // The same 300 seconds turn orange once the account is connected to a premium server,
        // because time is then being used.
        QTest::newRow("300 counting orange") << "free" << qint64(300) << true << true << "orange" << true
                                             << "Premium Server (Time Counting)";
        // At 10 seconds red wins over orange, yet counting stays true: the colour and the counting
        // flag are decided separately.
        QTest::newRow("low beats counting") << "free" << qint64(10) << true << true << "red" << true
                                            << "Premium Server (Time Counting)";
        QTest::newRow("basic never counts") << "basic" << qint64(900) << true << true << "blue" << false
                                            << "Premium Server (Time Counting)";
    }

    void theColourAndCounting()
    {
        QFETCH(QString, plan);
        QFETCH(qint64, remaining);
        QFETCH(bool, connected);
        QFETCH(bool, premiumServer);
        const User user = freeUser(remaining, plan);
        const auto card = AccountCardRules::timeCard(&user, &user, 0, connected, premiumServer, false);
        // The figure is compared with formatTime() itself, whose output theFigure() pins, so the
        // rows need no column for it.
        QCOMPARE(card.figure, AccountCardRules::formatTime(remaining));
        QTEST(card.color, "color");
        QTEST(card.counting, "counting");
        QTEST(card.serverNote, "note");
    }

    void aPremiumAccountIsUnlimited()
    {
        // The free time is 0 on purpose: the plan alone makes the card unlimited, and the
        // remaining seconds are a full day, 24 * 3600 = 86400.
        const User user = freeUser(0, "premium");
        const auto card = AccountCardRules::timeCard(&user, &user, 0, true, true, false);
        QVERIFY(card.premium && !card.counting);
        QCOMPARE(card.figure, QString("Unlimited"));
        QCOMPARE(card.remainingSeconds, qint64(86400));
    }

    void theBarsScale_data()
    {
        QTest::addColumn<qint64>("remaining");
        QTest::addColumn<double>("progress");
        // A free account's bar is measured against one hour: 1800 / 3600 = 0.5.
        QTest::newRow("half an hour") << qint64(1800) << 0.5;
        // 5400 / 3600 would be 1.5, so the value is capped at 1.0.
        QTest::newRow("more than an hour fills it") << qint64(5400) << 1.0;
        QTest::newRow("nothing left") << qint64(0) << 0.0;
    }

    void theBarsScale()
    {
        QFETCH(qint64, remaining);
        const User user = freeUser(remaining);
        QTEST(AccountCardRules::progressValue(&user, remaining), "progress");
        // Without a user the bar is empty, whatever remainder is passed.
        QCOMPARE(AccountCardRules::progressValue(nullptr, remaining), 0.0);
    }

    void anotherPlansTimeIsBounded()
    {
        User user;
        user.subscriptionPlan = "intermediate";
        user.dailyTimeLimit = 3600;
        user.freeTimeRemaining = 600;
        // Limit plus free time is 3600 + 600 = 4200; with 5000 used the result would be -800, so
        // it stops at 0.
        user.dailyTimeUsed = 5000;
        QCOMPARE(AccountCardRules::remainingSeconds(&user, 0), qint64(0));
        // Negative use must not add time: the result stays at 4200 instead of rising to 5200.
        user.dailyTimeUsed = -1000;
        QCOMPARE(AccountCardRules::remainingSeconds(&user, 0), qint64(4200));
        // With no user, the second argument is returned as the remainder.
        QCOMPARE(AccountCardRules::remainingSeconds(nullptr, 77), qint64(77));
        QCOMPARE(AccountCardRules::progressValue(&user, 1800), 0.5); // against its daily limit
    }

    void theMembershipCard_data()
    {
        QTest::addColumn<QString>("plan");
        QTest::addColumn<qint64>("expiryInSeconds"); // 0: no expiry
        QTest::addColumn<qint64>("daysLeft");
        QTest::addColumn<QString>("pill");
        QTest::addColumn<QString>("figure");
        QTest::addColumn<bool>("expiryLine");
        QTest::newRow("premium without expiry") << "premium" << qint64(0) << qint64(30) << "Active" << "∞" << false;
        // For a premium plan without an expiry the days left do not matter: 0 still gives Active
        // and ∞.
        QTest::newRow("premium without expiry, no days") << "premium" << qint64(0) << qint64(0) << "Active" << "∞" << false;
        // Another plan without an expiry does depend on its days left, so 0 means Expired.
        QTest::newRow("other plan without expiry, no days") << "intermediate" << qint64(0) << qint64(0) << "Expired" << "0" << false;
        // Only whole days are shown: ten days and five hours round down to 10.
        QTest::newRow("ten days and five hours") << "intermediate" << qint64(10 * 86400 + 5 * 3600) << qint64(0) << "Active"
                                                 << "10" << true;
        // The last hours of a paid plan are still a live plan.
        QTest::newRow("five hours left") << "intermediate" << qint64(5 * 3600) << qint64(0) << "Active" << "0" << true;
        // A past expiry date overrides the 4 days still stored, even for premium.
        QTest::newRow("ended an hour ago") << "premium" << qint64(-3600) << qint64(4) << "Expired" << "0" << true;
    }

    void theMembershipCard()
    {
        QFETCH(QString, plan);
        QFETCH(qint64, expiryInSeconds);
        QFETCH(qint64, daysLeft);
        // Read once and used both for the expiry and for the card, so the distance between them is
        // exactly the row's value.
        const DateTime now = Clock::current().now();
        User user;
        user.subscriptionPlan = plan;
        user.daysLeft = daysLeft;
        if (expiryInSeconds != 0)
            user.subscriptionExpiry = now.addSeconds(expiryInSeconds);
        const auto card = AccountCardRules::membershipCard(user, now, false);
        QTEST(card.pill, "pill");
        QTEST(card.figure, "figure");
        QTEST(!card.expiryLine.isEmpty(), "expiryLine");
    }

    void datesAreWrittenAsStored()
    {
        // Half an hour before midnight UTC, this moment is already January 6 in zones further
        // east. Expecting the 5th shows that no conversion to local time takes place.
        const DateTime lateUtc = DateTime::utc(2025, 1, 5, 23, 30);
        QCOMPARE(AccountCardRules::checkinDate(lateUtc, false), QString("Jan 05, 2025"));
        QCOMPARE(AccountCardRules::checkinDate(lateUtc, true), QString("2025年01月05日"));
        QCOMPARE(AccountCardRules::membershipDate(lateUtc), QString("2025-01-05"));
        // A default-constructed date gives an empty text.
        QCOMPARE(AccountCardRules::checkinDate(DateTime(), false), QString());
    }
};

QV_REGISTER_TEST(AccountCardRulesTest)
#include "AccountCardRulesTest.moc"
