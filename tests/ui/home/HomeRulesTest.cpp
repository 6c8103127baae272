/*
 * Checks the pure decisions behind the home tab: one or two columns, the warning about other VPN
 * adapters, the status card, and the notice after a forced refresh. Each rule is called with plain
 * values and its returned texts and flags are compared, so no view is created. The rows sit on
 * either side of the limits where a result changes.
 */
#include "support/TestRegistry.h"
#include "ui/home/HomeRules.h"

#include <QTest>

// Lets the status travel through the QVariant-based data columns.
Q_DECLARE_METATYPE(VpnStatus)

// The home tab's layout, adapter banner, status card and the notice after a forced refresh.
class HomeRulesTest : public QObject
{
    Q_OBJECT

private slots:
    void oneOrTwoColumns_data()
    {
        QTest::addColumn<double>("width");
        QTest::addColumn<double>("height");
        QTest::addColumn<bool>("two");
        // The limit is exclusive: 800 still gives one column and 801 gives two, although both
        // windows are taller than wide.
        QTest::newRow("800 by 900") << 800.0 << 900.0 << false;
        QTest::newRow("801 by 900") << 801.0 << 900.0 << true;
        // Below the width limit the shape decides. 700 by 600 is wider than tall and gets two
        // columns, while the 600 by 600 square does not.
        QTest::newRow("700 by 600") << 700.0 << 600.0 << true;
        QTest::newRow("square") << 600.0 << 600.0 << false;
    }

    void oneOrTwoColumns()
    {
        QFETCH(double, width);
        QFETCH(double, height);
        QTEST(HomeRules::twoColumns(width, height), "two");
    }

    void theAdapterBanner()
    {
        // An error alone shows no banner. At least one foreign adapter has to be present, and the
        // error then only changes the title.
        QVERIFY(!HomeRules::adapterBanner({}, "boom", false).visible);
        const auto one = HomeRules::adapterBanner({"X"}, "", false);
        QVERIFY(one.visible);
        QCOMPARE(one.title, QString("Another VPN adapter detected"));
        QVERIFY(one.body.startsWith("X\nThese can leave"));
        QCOMPARE(HomeRules::adapterBanner({"X"}, "boom", false).title,
                 QString("Connection failed — possibly caused by another VPN adapter"));
        // The last flag picks Chinese, which also changes the mark between adapter names from a
        // comma and space to "、".
        QVERIFY(HomeRules::adapterBanner({"A", "B"}, "", true).body.startsWith("A、B\n"));
        QVERIFY(HomeRules::adapterBanner({"A", "B"}, "", false).body.startsWith("A, B\n"));
    }

    void theStatusCard_data()
    {
        QTest::addColumn<VpnStatus>("status");
        QTest::addColumn<bool>("warmedUp");
        QTest::addColumn<QString>("title");
        QTest::addColumn<bool>("speeds");
        QTest::addColumn<bool>("note");
        QTest::addColumn<bool>("filled");
        QTest::newRow("disconnected") << VpnStatus::disconnected << false << "You are exposed" << false << false << false;
        // Connecting still counts as exposed, whatever the warm-up flag says.
        QTest::newRow("connecting") << VpnStatus::connecting << true << "You are exposed" << false << false << false;
        QTest::newRow("error") << VpnStatus::error << false << "You are exposed" << false << false << false;
        // Speeds appear as soon as the connection is up. The note belongs to the warm-up only, and
        // the shield is filled only once that is over.
        QTest::newRow("warming up") << VpnStatus::connected << false << "Warming Up..." << true << true << false;
        QTest::newRow("protected") << VpnStatus::connected << true << "You are protected" << true << false << true;
    }

    void theStatusCard()
    {
        QFETCH(VpnStatus, status);
        QFETCH(bool, warmedUp);
        VpnViewState state;
        state.status = status;
        state.warmedUp = warmedUp;
        const auto card = HomeRules::statusCard(state, false);
        QTEST(card.title, "title");
        QTEST(card.showsSpeeds, "speeds");
        // Only the presence of a note is compared here, not its wording.
        QTEST(!card.note.isEmpty(), "note");
        QTEST(card.filledShield, "filled");
    }

    void theForcedRefreshNotice()
    {
        QCOMPARE(HomeRules::forcedRefreshNotice(1).text, QString("刷新失败，请检查网络"));
        // Zero and one server give the same kind of result, a warning. From two on it is a success
        // that names the count.
        QCOMPARE(HomeRules::forcedRefreshNotice(0).kind, QString("warning"));
        QCOMPARE(HomeRules::forcedRefreshNotice(2).text, QString("已刷新: 2 个服务器"));
        QCOMPARE(HomeRules::forcedRefreshNotice(2).kind, QString("success"));
    }
};

QV_REGISTER_TEST(HomeRulesTest)
#include "HomeRulesTest.moc"
