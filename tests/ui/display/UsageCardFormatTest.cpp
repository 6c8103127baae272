/*
 * Checks the text, colour names and flags that the dashboard cards show, and the countdown object
 * that runs on a timer. The tables place rows on both sides of a limit, so a comparison changed
 * from "above" to "at least" fails on a named row. Where one figure feeds several outputs, it is
 * computed once and passed on, as with the remaining seconds and the data share. The countdown
 * test is the one that waits for real time to pass.
 */
#include "support/TestRegistry.h"
#include "ui/display/TimeCountdown.h"
#include "ui/display/UsageCardFormat.h"

#include <QTest>

// The dashboard cards' figures: durations, the countdown, data sizes and their colours, the
// group badge and the features of a group.
class UsageCardFormatTest : public QObject
{
    Q_OBJECT

private slots:
    void durations_data()
    {
        QTest::addColumn<qint64>("seconds");
        QTest::addColumn<QString>("text");
        // Minutes are rounded down, so 59 s is "0 min". They are padded to two digits only after
        // an hour figure: 7260 s is 2 * 3600 + 60, hence "2 hr 01 min".
        QTest::newRow("half an hour") << qint64(1800) << "30 min";
        QTest::newRow("under a minute") << qint64(59) << "0 min";
        QTest::newRow("an hour and a half") << qint64(5400) << "1 hr 30 min";
        QTest::newRow("two hours and a minute") << qint64(7260) << "2 hr 01 min";
    }

    void durations()
    {
        QFETCH(qint64, seconds);
        QTEST(UsageCardFormat::formatDuration(seconds), "text");
    }

    void theRemainingTime_data()
    {
        QTest::addColumn<qint64>("limit");
        QTest::addColumn<qint64>("used");
        QTest::addColumn<qint64>("bonus");
        QTest::addColumn<bool>("premium");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<bool>("low");
        QTest::addColumn<double>("usage");
        // The bonus adds to the limit: 3600 + 125 = 3725 s, which is 1 h, 2 min and 5 s.
        QTest::newRow("an hour left") << qint64(3600) << qint64(0) << qint64(125) << false << "1:02:05" << false << 0.0;
        // 3600 - 4000 is negative, so the time is held at 0, and the usage of 4000 / 3600 is
        // capped at 1.
        QTest::newRow("used over total") << qint64(3600) << qint64(4000) << qint64(0) << false << "0:00:00" << true << 1.0;
        // Low means strictly under 300 s: 600 - 300 is not yet low, while 600 - 301 = 299 in the
        // next row is.
        QTest::newRow("exactly 300 s") << qint64(600) << qint64(300) << qint64(0) << false << "0:05:00" << false << 0.5;
        QTest::newRow("299 s") << qint64(600) << qint64(301) << qint64(0) << false << "0:04:59" << true << 301.0 / 600;
        QTest::newRow("bonus only") << qint64(0) << qint64(0) << qint64(600) << false << "0:10:00" << false << 0.0;
        // Premium overrides the figures. Without it, 9999 s used of no limit would read as nothing
        // left and low.
        QTest::newRow("premium") << qint64(0) << qint64(9999) << qint64(0) << true << "Unlimited" << false << 0.0;
    }

    void theRemainingTime()
    {
        QFETCH(qint64, limit);
        QFETCH(qint64, used);
        QFETCH(qint64, bonus);
        QFETCH(bool, premium);
        const qint64 remaining = UsageCardFormat::remainingSeconds(limit, used, bonus, premium);
        QTEST(UsageCardFormat::formattedTime(remaining, premium), "shown");
        QTEST(UsageCardFormat::timeIsLow(remaining, premium), "low");
        QTEST(UsageCardFormat::timeUsage(limit, used, bonus, premium), "usage");
    }

    void theCountdownRunsByItselfAndRestartsFromNewValues()
    {
        TimeCountdown countdown;
        countdown.setDailyTimeLimit(3);
        QCOMPARE(countdown.remainingSeconds(), qint64(3));
        // Nothing calls tick() before this point, so the step from 3 to 2 proves that the
        // countdown's own timer runs.
        QTRY_COMPARE_WITH_TIMEOUT(countdown.remainingSeconds(), qint64(2), 3000);
        // Five ticks are more than the 2 s left; without a floor the value would reach -3.
        for (int i = 0; i < 5; ++i)
            countdown.tick();
        QCOMPARE(countdown.remainingSeconds(), qint64(0)); // stays at 0
        countdown.setFreeTimeRemaining(60);
        // A new bonus restarts from the full limit, 3 + 60 = 63, and not from the 0 reached
        // before.
        QCOMPARE(countdown.remainingSeconds(), qint64(63));
        countdown.setIsPremium(true);
        countdown.tick();
        // Premium shows a full day, 24 * 3600 s, and a tick does not reduce it.
        QCOMPARE(countdown.remainingSeconds(), qint64(86400));
    }

    void dataSizes_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("text");
        // Units step at 1024, so 1536 bytes are 1.5 KB. KB and MB carry one decimal, GB two.
        QTest::newRow("bytes") << qint64(1023) << "1023 B";
        QTest::newRow("kilobytes") << qint64(1536) << "1.5 KB";
        QTest::newRow("megabytes") << qint64(2 * 1024 * 1024) << "2.0 MB";
        QTest::newRow("gigabytes") << qint64(5) * 1073741824 << "5.00 GB";
    }

    void dataSizes()
    {
        QFETCH(qint64, bytes);
        QTEST(UsageCardFormat::formatDataSize(bytes), "text");
    }

    void unlimitedDataStartsAboveOneHundredGiB()
    {
        // 107374182400 is 100 * 1024^3. That exact amount still counts as limited; one byte more
        // is unlimited.
        QVERIFY(!UsageCardFormat::isUnlimitedData(107374182400LL));
        QVERIFY(UsageCardFormat::isUnlimitedData(107374182401LL));
    }

    void theDataBarColour_data()
    {
        QTest::addColumn<qint64>("used");
        QTest::addColumn<qint64>("limit");
        QTest::addColumn<QString>("colour");
        QTest::addColumn<QString>("percent");
        // Both colour limits are strict: a share of 0.9 is still orange and 0.7 still primary.
        QTest::newRow("exactly 0.9") << qint64(90) << qint64(100) << "orange" << "90.0%";
        QTest::newRow("above 0.9") << qint64(91) << qint64(100) << "red" << "91.0%";
        QTest::newRow("exactly 0.7") << qint64(70) << qint64(100) << "primary" << "70.0%";
        QTest::newRow("above 0.7") << qint64(71) << qint64(100) << "orange" << "71.0%";
        // A zero allowance gives a share of 0 instead of a division by zero, and 150 of 100 in the
        // next row is capped at 100 %.
        QTest::newRow("no allowance") << qint64(50) << qint64(0) << "primary" << "0.0%";
        QTest::newRow("over the allowance") << qint64(150) << qint64(100) << "red" << "100.0%";
    }

    void theDataBarColour()
    {
        QFETCH(qint64, used);
        QFETCH(qint64, limit);
        const double share = UsageCardFormat::dataUsage(used, limit);
        QTEST(UsageCardFormat::dataBarColor(share), "colour");
        QTEST(UsageCardFormat::percentText(share), "percent");
    }

    void theGroupBadgeAndFeatures_data()
    {
        QTest::addColumn<QString>("group");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("colour");
        QTest::addColumn<QString>("icon");
        QTest::addColumn<int>("features");
        QTest::addColumn<QString>("title");
        QTest::newRow("free") << "free" << "FREE" << "blue" << "person" << 2 << "Your FREE Plan Features";
        QTest::newRow("intermediate") << "intermediate" << "INTERMEDIATE" << "purple" << "star_half" << 0
                                      << "Your INTERMEDIATE Plan Features";
        QTest::newRow("premium") << "premium" << "PREMIUM" << "amber" << "star" << 5 << "Your PREMIUM Plan Features";
        // The badge ignores letter case but the feature list does not: "Premium" gets the amber
        // star and no features.
        QTest::newRow("Premium, as stored") << "Premium" << "PREMIUM" << "amber" << "star" << 0 << "Your PREMIUM Plan Features";
        // "vip" has as many features as "premium" but the plain grey badge.
        QTest::newRow("vip") << "vip" << "VIP" << "grey" << "person" << 5 << "Your VIP Plan Features";
        QTest::newRow("basic") << "basic" << "BASIC" << "grey" << "person" << 0 << "Your BASIC Plan Features";
    }

    void theGroupBadgeAndFeatures()
    {
        QFETCH(QString, group);
        QTEST(UsageCardFormat::badgeName(group), "name");
        QTEST(UsageCardFormat::badgeColor(group), "colour");
        QTEST(UsageCardFormat::badgeIcon(group), "icon");
        // The cast matches the column's int type, which QTEST needs in order to compare.
        QTEST(int(UsageCardFormat::featureList(group).size()), "features");
        QTEST(UsageCardFormat::featureTitle(group), "title");
    }

    void theCheckinCardIsForTheFreePlanOnly_data()
    {
        QTest::addColumn<bool>("freeUser");
        QTest::addColumn<QString>("plan");
        QTest::addColumn<bool>("shown");
        QTest::newRow("Free") << true << "Free" << true;
        QTest::newRow("free") << true << "free" << true;
        // Being a free user is not enough: the plan itself must be free, in either spelling above.
        QTest::newRow("basic") << true << "basic" << false;
        QTest::newRow("premium") << false << "premium" << false;
    }

    void theCheckinCardIsForTheFreePlanOnly()
    {
        QFETCH(bool, freeUser);
        QFETCH(QString, plan);
        QTEST(UsageCardFormat::showsCheckinCard(freeUser, plan), "shown");
    }

};

QV_REGISTER_TEST(UsageCardFormatTest)
#include "UsageCardFormatTest.moc"
