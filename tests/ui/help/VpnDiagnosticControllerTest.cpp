/*
 * Runs the diagnostic screen's controller on a scripted VPN control and a fake tunnel service, and
 * checks the log it writes, the status chip and the results panel. The connect and disconnect
 * tests work on timer ticks: each tick reads a status and logs it, until a final status or the
 * tick limit ends the test and testFinished is emitted. A test therefore sets the statuses first,
 * starts the run, and reads the log through finishedLog(), which waits for that signal.
 */
#include "support/FakeDiagnosticVpnControl.h"
#include "support/FakeTunnelService.h"
#include "support/TestRegistry.h"
#include "ui/help/VpnDiagnosticController.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <memory>

// Makes the enum storable in a QVariant, which the VpnStatus column of statusChip_data() needs. It
// has to stand at global scope and before that use.
Q_DECLARE_METATYPE(VpnStatus)

namespace {
using Statuses = QList<VpnStatus>;

// The log's messages without their time stamps.
QStringList messages(const QString& log)
{
    QStringList out;
    // The prefix "[12:34:56] " has 1 + 8 + 1 + 1 = 11 characters, so "[12:34:56] hello" becomes
    // "hello". Skipping empty parts drops the piece after the final line break.
    for (const QString& line : log.split('\n', Qt::SkipEmptyParts))
        out.append(line.mid(11));
    return out;
}

// One such line is written per tick, so this count tells how many ticks a test took.
int statusLines(const QStringList& lines)
{
    return int(std::count_if(lines.begin(), lines.end(), [](const QString& l) { return l.startsWith("VPN status: "); }));
}

// Ticks of 5 ms keep even the longest run, 16 ticks, at roughly 80 ms. The limits are counted in
// ticks, so shorter ones don't change the expected numbers.
const VpnDiagnosticController::Timings fast{.connectTick = Millis(5), .disconnectTick = Millis(5)};
} // namespace

class VpnDiagnosticControllerTest : public QObject
{
    Q_OBJECT

private:
    std::shared_ptr<FakeDiagnosticVpnControl> _vpn;
    std::unique_ptr<FakeTunnelService> _tunnel;
    std::unique_ptr<VpnDiagnosticController> _screen;
    std::unique_ptr<QSignalSpy> _finished;

    // A run can end before this is called, as with an empty server list, and wait() notices only
    // new signals, so the spy is looked at first. After 10 seconds without a signal the returned
    // line makes the caller's comparison fail with a readable text.
    QStringList finishedLog()
    {
        if (_finished->isEmpty() && !_finished->wait(10000))
            return {"test did not finish"};
        return messages(_screen->logText());
    }

private slots:
    void init()
    {
        _vpn = std::make_shared<FakeDiagnosticVpnControl>();
        _vpn->serverList = {Server{.id = "7", .name = "Tokyo"}, Server{.id = "8", .name = "Osaka"}};
        _tunnel = std::make_unique<FakeTunnelService>();
        _screen = std::make_unique<VpnDiagnosticController>(_vpn, _tunnel.get(), fast);
        _finished = std::make_unique<QSignalSpy>(_screen.get(), &VpnDiagnosticController::testFinished);
    }
    void cleanup()
    {
        // Taken down in reverse order of creation: the screen holds a plain pointer to the tunnel
        // service, which must outlive it.
        _finished.reset();
        _screen.reset();
        _tunnel.reset();
        _vpn.reset();
    }

    void statusChip_data()
    {
        QTest::addColumn<VpnStatus>("status");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("color");
        QTest::newRow("disconnected") << VpnStatus::disconnected << "Disconnected" << "grey";
        QTest::newRow("connecting") << VpnStatus::connecting << "Connecting..." << "amber";
        QTest::newRow("connected") << VpnStatus::connected << "Connected" << "green";
        QTest::newRow("disconnecting") << VpnStatus::disconnecting << "Disconnecting..." << "amber";
        QTest::newRow("error") << VpnStatus::error << "Error" << "red";
        // A value beyond the five named ones must get a fallback text and color.
        QTest::newRow("sixth value") << static_cast<VpnStatus>(5) << "Unknown" << "grey";
    }
    void statusChip()
    {
        QFETCH(VpnStatus, status);
        QFETCH(QString, text);
        QFETCH(QString, color);
        QCOMPARE(VpnDiagnosticController::statusText(status), text);
        QCOMPARE(VpnDiagnosticController::statusColor(status), color);
    }

    // The pattern covers the whole line with its line break. messages() relies on this fixed width
    // when it cuts off the time.
    void logLinesCarryAnEightCharacterTime()
    {
        const QRegularExpression form("^\\[\\d\\d:\\d\\d:\\d\\d\\] hello\\n$");
        QVERIFY(form.match(VpnDiagnosticController::logLine("hello")).hasMatch());
    }

    // runDiagnostic() has finished when it returns, so the log is read without waiting. A second
    // run appends to the log, and the panel falls back to its defaults for everything the results
    // lack.
    void runningDiagnosticsTwiceLeavesTheDefaultPanel()
    {
        QVERIFY(!_screen->hasResults());
        _screen->runDiagnostic();
        _screen->runDiagnostic();
        QCOMPARE(messages(_screen->logText()), QStringList({"Running VPN diagnostics...", "Diagnostics completed",
                                                            "Running VPN diagnostics...", "Diagnostics completed"}));
        QVERIFY(_screen->hasResults());
        QVERIFY(!_screen->isRunningDiagnostic());
        const QVariantMap panel = _screen->resultsPanel();
        QCOMPARE(panel["isReady"].toBool(), false);
        QCOMPARE(panel["timestamp"].toString(), "N/A");
        const QVariantList sections = panel["sections"].toList();
        QCOMPARE(sections.size(), 4);
        const QStringList subtitles{"Path: N/A", "Path: N/A", "", "Process is not running"};
        for (int i = 0; i < 4; ++i) {
            const QVariantMap section = sections[i].toMap();
            QCOMPARE(section["ok"].toBool(), false);
            QCOMPARE(section["subtitle"].toString(), subtitles[i]);
            QVERIFY(section["items"].toList().isEmpty());
        }
    }

    void panelReadsAFilledResultMap()
    {
        // In this raw string the two backslashes are a JSON escape, so the path holds just one.
        // wintun.dll has no size and the directory has one, to try both cases.
        const Json results = Json::parse(R"({"isReadyForConnection": true, "timestamp": "t1",
            "binaries": {"allBinariesExist": false, "binPath": "C:\\bin",
                         "binaries": {"xray.exe": {"exists": true, "size": 12}, "wintun.dll": {"exists": false}}},
            "directories": {"allDirectoriesExist": true, "directories": {"bin": {"exists": true, "size": 9}}},
            "process": {"isRunning": true}})");
        const QVariantMap panel = VpnDiagnosticController::resultsPanel(results);
        QCOMPARE(panel["isReady"].toBool(), true);
        const QVariantList sections = panel["sections"].toList();
        const QVariantList binaries = sections[0].toMap()["items"].toList();
        QCOMPARE(sections[0].toMap()["subtitle"].toString(), "Path: C:\\bin");
        QCOMPARE(binaries.size(), 2);
        QCOMPARE(binaries[0].toMap()["name"].toString(), "xray.exe"); // the map's own order
        QCOMPARE(binaries[0].toMap()["size"].toLongLong(), 12);
        QCOMPARE(binaries[1].toMap()["exists"].toBool(), false);
        // The map gives the directory a size of 9, yet its panel item reports 0: sizes are carried
        // over for binaries only.
        QCOMPARE(sections[2].toMap()["items"].toList()[0].toMap()["size"].toLongLong(), 0);
        QCOMPARE(sections[3].toMap()["subtitle"].toString(), "Process is running");
    }

    // Even with nothing to connect to, testFinished must be emitted, or the screen would wait for
    // an end that never comes.
    void withoutServersTheConnectTestWritesOneLine()
    {
        _vpn->serverList.clear();
        _screen->testVpnConnection();
        QCOMPARE(finishedLog(), QStringList{"No servers available for testing"});
        QVERIFY(_vpn->connected.isEmpty());
    }

    // The control repeats its last status once the list is used up. A lone "connecting" therefore
    // never settles and runs into the limit of 16 ticks, while "connecting, connected" ends on
    // tick 2.
    void connectTest_data()
    {
        QTest::addColumn<Statuses>("statuses");
        QTest::addColumn<QString>("error");
        QTest::addColumn<int>("ticks");
        QTest::addColumn<QStringList>("ending");
        QTest::newRow("connected, tunnel address known")
            << Statuses{VpnStatus::connecting, VpnStatus::connected} << "" << 2
            << QStringList{"✓ Connection successful", "VPN IP: 10.8.0.2"};
        QTest::newRow("error with text") << Statuses{VpnStatus::error} << "Server refused" << 1
                                         << QStringList{"✗ Connection failed: Server refused"};
        // A null QString means that connectTest() leaves the control's error unset, which the log
        // shows as "null". The "" in other rows is empty but not null, so there an empty error is
        // set.
        QTest::newRow("error without text") << Statuses{VpnStatus::error} << QString() << 1
                                            << QStringList{"✗ Connection failed: null"};
        QTest::newRow("never settles") << Statuses{VpnStatus::connecting} << "" << 16
                                       << QStringList{"? Connection status unclear after timeout"};
    }
    void connectTest()
    {
        QFETCH(Statuses, statuses);
        QFETCH(QString, error);
        QFETCH(int, ticks);
        QFETCH(QStringList, ending);
        _vpn->statuses = statuses;
        if (!error.isNull())
            _vpn->error = error;
        // Published before the test starts, so that an address is known when the connection
        // succeeds.
        _tunnel->publish(VpnStatus::connected);
        _screen->testVpnConnection();
        const QStringList log = finishedLog();
        QCOMPARE(log.mid(0, 4), QStringList({"Starting VPN connection test...", "Selecting first available server",
                                             "Selected server: Tokyo (7)", "Connecting to server..."}));
        QCOMPARE(statusLines(log), ticks);
        // The ending is compared from the back, as its length varies: two lines after a success,
        // one in the other rows.
        QCOMPARE(log.mid(log.size() - ending.size()), ending);
        QCOMPARE(_vpn->connected.size(), 1);
        QCOMPARE(_vpn->connected[0].id, "7");
    }

    // Nothing is published on the tunnel service here, so the connection succeeds but no address
    // can be named.
    void connectedWithoutTunnelAddress()
    {
        _vpn->statuses = {VpnStatus::connected};
        _screen->testVpnConnection();
        QCOMPARE(finishedLog().last(), "Could not determine VPN IP");
    }

    // An exception from connect must end the test before the first tick, so no status line is
    // written.
    void aThrowingConnectEndsTheTestAtOnce()
    {
        _vpn->connectThrows = "engine missing";
        _screen->testVpnConnection();
        QCOMPARE(finishedLog().last(), "Error testing connection: engine missing");
        QCOMPARE(statusLines(messages(_screen->logText())), 0);
    }

    // An error status ends the test on its first tick, while a status that never settles uses all
    // 11. Both give the same last line.
    void disconnectTest_data()
    {
        QTest::addColumn<Statuses>("statuses");
        QTest::addColumn<int>("ticks");
        QTest::addColumn<QString>("ending");
        QTest::newRow("disconnected") << Statuses{VpnStatus::disconnecting, VpnStatus::disconnected} << 2
                                      << "✓ Disconnection successful";
        QTest::newRow("error") << Statuses{VpnStatus::error} << 1 << "✗ Disconnection may have failed";
        QTest::newRow("never settles") << Statuses{VpnStatus::disconnecting} << 11
                                       << "✗ Disconnection may have failed";
    }
    void disconnectTest()
    {
        QFETCH(Statuses, statuses);
        QFETCH(int, ticks);
        QFETCH(QString, ending);
        _vpn->statuses = statuses;
        _screen->testVpnDisconnection();
        const QStringList log = finishedLog();
        QCOMPARE(log.mid(0, 2), QStringList({"Disconnecting VPN...", "Disconnect command sent"}));
        QCOMPARE(statusLines(log), ticks);
        QCOMPARE(log.last(), ending);
        // The command is sent once, however many ticks follow.
        QCOMPARE(_vpn->disconnects, 1);
    }

    // "Disconnect command sent" is missing because the exception comes before it.
    void aThrowingDisconnectEndsTheTestAtOnce()
    {
        _vpn->disconnectThrows = "busy";
        _screen->testVpnDisconnection();
        QCOMPARE(finishedLog(), QStringList({"Disconnecting VPN...", "Error disconnecting: busy"}));
    }

    // The log is cleared before the event loop has run a tick. The opening lines are gone, but the
    // test goes on, so the log now begins with the first status line and still reaches its ending.
    void clearingTheLogDuringATestStartsItAgain()
    {
        _vpn->statuses = {VpnStatus::connecting, VpnStatus::connecting, VpnStatus::connected};
        _screen->testVpnConnection();
        _screen->clearLog();
        const QStringList log = finishedLog();
        QCOMPARE(log.first(), "VPN status: VpnStatus.connecting");
        QCOMPARE(log.last(), "Could not determine VPN IP");
    }
};

QV_REGISTER_TEST(VpnDiagnosticControllerTest)
#include "VpnDiagnosticControllerTest.moc"
