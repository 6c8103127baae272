/*
 * Pins down how the home tab's round button looks and reacts for a given connection state. A
 * helper builds a view state from a few flags. The appearance test passes it to the rules in
 * English and Chinese, and the tap test asks which action the same kind of state leads to. The two
 * decisions rank their conditions differently: an error outranks the cooldown in the looks, but
 * the cooldown outranks the error for a tap. Nothing here needs a window or a running connection.
 */
#include "support/TestRegistry.h"
#include "ui/home/ConnectionButtonRules.h"

#include <QTest>

// Needed so that the enum can be stored in a QVariant, which is how test data columns are written
// and fetched.
Q_DECLARE_METATYPE(VpnStatus)

// The round button's table (first matching row wins) and what a tap does in each state.
class ConnectionButtonRulesTest : public QObject
{
    Q_OBJECT

    static VpnViewState state(bool initialized, VpnStatus status, bool warmedUp, const QString& error, bool cooldown,
                              bool selected = true)
    {
        VpnViewState s;
        s.initialized = initialized;
        s.status = status;
        s.warmedUp = warmedUp;
        s.errorMessage = error;
        s.inCooldown = cooldown;
        // Without a selection the server field keeps its default, which is what the "no server"
        // row relies on.
        if (selected)
            s.selectedServer = Server{.id = "7", .name = "Tokyo 01"};
        return s;
    }

private slots:
    void everyRowOfTheTable_data()
    {
        QTest::addColumn<bool>("initialized");
        QTest::addColumn<VpnStatus>("status");
        QTest::addColumn<bool>("warmedUp");
        QTest::addColumn<QString>("error");
        QTest::addColumn<bool>("cooldown");
        QTest::addColumn<QString>("color");
        QTest::addColumn<double>("opacity");
        QTest::addColumn<QString>("icon");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("subtitle");
        QTest::addColumn<QString>("titleZh");

        // Connected, warmed up, an error and a cooldown are all set, so any later row that came
        // first would change the result. Grey with the hourglass shows that the missing
        // initialisation is looked at before everything else.
        QTest::newRow("initialising wins over everything")
            << false << VpnStatus::connected << true << "boom" << true << "grey" << 1.0 << "hourglass_empty"
            << "Initializing..." << "" << "正在初始化...";
        // The error and the cooldown are set on purpose: a connection attempt in progress hides
        // both. The empty icon means that a spinner is drawn.
        QTest::newRow("connecting") << true << VpnStatus::connecting << false << "boom" << true << "orange" << 1.0 << ""
                                    << "Connecting..." << "" << "正在连接...";
        QTest::newRow("disconnecting") << true << VpnStatus::disconnecting << false << "" << false << "orange" << 1.0
                                       << "" << "Disconnecting..." << "" << "正在断开连接...";
        // Connected but not yet warmed up is a look of its own. Only the warm-up flag separates it
        // from the green row below.
        QTest::newRow("warming up") << true << VpnStatus::connected << false << "" << false << "amber" << 1.0
                                    << "shield" << "Warming Up" << "(tap to stop)" << "预热中";
        // A leftover error message or a running cooldown must not replace the stop button while
        // the connection is up.
        QTest::newRow("connected") << true << VpnStatus::connected << true << "boom" << true << "green" << 1.0 << "stop"
                                   << "Disconnect" << "" << "断开连接";
        QTest::newRow("error beats cooldown") << true << VpnStatus::error << false << "boom" << true << "red" << 0.8
                                              << "error_outline" << "Connection Failed" << "Tap to Retry" << "连接失败";
        // The same status as the idle row. The cooldown flag alone turns the full red button into
        // a grey one at 0.6 opacity.
        QTest::newRow("cooldown") << true << VpnStatus::disconnected << false << "" << true << "grey" << 0.6
                                  << "schedule" << "Releasing..." << "Wait" << "释放中...";
        QTest::newRow("idle") << true << VpnStatus::disconnected << false << "" << false << "red" << 1.0
                              << "power_settings_new" << "Connect" << "" << "连接";
    }

    void everyRowOfTheTable()
    {
        QFETCH(bool, initialized);
        QFETCH(VpnStatus, status);
        QFETCH(bool, warmedUp);
        QFETCH(QString, error);
        QFETCH(bool, cooldown);
        const VpnViewState s = state(initialized, status, warmedUp, error, cooldown);
        const auto english = ConnectionButtonRules::appearance(s, false, false);
        QTEST(english.color, "color");
        QTEST(english.opacity, "opacity");
        QTEST(english.icon, "icon");
        // The spinner and the icon exclude each other. Connecting and disconnecting have no icon
        // and so must show the spinner, while every other row must not.
        QCOMPARE(english.spinner, english.icon.isEmpty());
        QTEST(english.title, "title");
        QTEST(english.subtitle, "subtitle");
        // Both language flags are set here, because the cooldown row reads a different one from
        // the other rows.
        QTEST(ConnectionButtonRules::appearance(s, true, true).title, "titleZh");
    }

    // The cooldown row follows the locale's language; the others the localisation object.
    void theCooldownLabelFollowsTheLocale()
    {
        // The two flags are set against each other to tell them apart. With (true, false) the
        // cooldown title is English and with (false, true) it is Chinese, so it follows the last
        // flag. The idle title stays English with (false, true), so it follows the first one.
        const VpnViewState s = state(true, VpnStatus::disconnected, false, "", true);
        QCOMPARE(ConnectionButtonRules::appearance(s, true, false).title, QString("Releasing..."));
        QCOMPARE(ConnectionButtonRules::appearance(s, false, true).title, QString("释放中..."));
        const VpnViewState idle = state(true, VpnStatus::disconnected, false, "", false);
        QCOMPARE(ConnectionButtonRules::appearance(idle, false, true).title, QString("Connect"));
    }

    void whatATapDoes_data()
    {
        QTest::addColumn<bool>("initialized");
        QTest::addColumn<VpnStatus>("status");
        QTest::addColumn<bool>("warmedUp");
        QTest::addColumn<QString>("error");
        QTest::addColumn<bool>("cooldown");
        QTest::addColumn<bool>("selected");
        // The action is kept as an int, so the enum needs no metatype of its own to serve as a
        // data column.
        QTest::addColumn<int>("tap");
        using Tap = ConnectionButtonRules::Tap;
        // Apart from the missing initialisation this is the idle state with a server selected,
        // which would otherwise connect.
        QTest::newRow("initialising") << false << VpnStatus::disconnected << false << "" << false << true << int(Tap::ignore);
        QTest::newRow("connecting") << true << VpnStatus::connecting << false << "" << false << true << int(Tap::ignore);
        // The cooldown is on as well, so ignoring the tap shows that a running transition is
        // checked before the cooldown notice.
        QTest::newRow("disconnecting") << true << VpnStatus::disconnecting << false << "" << true << true << int(Tap::ignore);
        // The error row shows, but the tap meets the cooldown first.
        QTest::newRow("error in cooldown") << true << VpnStatus::error << false << "boom" << true << true
                                           << int(Tap::cooldownNotice);
        // A tap during warm-up already disconnects, in line with the "(tap to stop)" subtitle of
        // that row.
        QTest::newRow("warming up disconnects") << true << VpnStatus::connected << false << "" << false << true
                                                << int(Tap::disconnect);
        QTest::newRow("connected disconnects") << true << VpnStatus::connected << true << "" << false << true
                                               << int(Tap::disconnect);
        // Differs from "idle connects" only in the missing selection, which turns the connect into
        // a notice.
        QTest::newRow("no server") << true << VpnStatus::disconnected << false << "" << false << false
                                   << int(Tap::noServerNotice);
        QTest::newRow("error retries") << true << VpnStatus::error << false << "boom" << false << true << int(Tap::connect);
        QTest::newRow("idle connects") << true << VpnStatus::disconnected << false << "" << false << true << int(Tap::connect);
    }

    void whatATapDoes()
    {
        QFETCH(bool, initialized);
        QFETCH(VpnStatus, status);
        QFETCH(bool, warmedUp);
        QFETCH(QString, error);
        QFETCH(bool, cooldown);
        QFETCH(bool, selected);
        QTEST(int(ConnectionButtonRules::tap(state(initialized, status, warmedUp, error, cooldown, selected))), "tap");
    }

    void thePulseBreathesOnlyWhileConnected()
    {
        // Two separate questions: whether the pulse animation runs at all, and whether it also
        // changes size. While connecting it runs without scaling, and when connected it scales
        // too.
        QVERIFY(ConnectionButtonRules::pulseRuns(VpnStatus::connecting));
        QVERIFY(!ConnectionButtonRules::pulseScales(VpnStatus::connecting));
        QVERIFY(ConnectionButtonRules::pulseScales(VpnStatus::connected));
        QVERIFY(!ConnectionButtonRules::pulseRuns(VpnStatus::disconnected));
        QVERIFY(!ConnectionButtonRules::pulseRuns(VpnStatus::error));
    }
};

QV_REGISTER_TEST(ConnectionButtonRulesTest)
#include "ConnectionButtonRulesTest.moc"
