// Each undo command of a disconnect made to fail, to hang past its bound or (where its exit code
// proves nothing: reg, route, netsh, and PowerShell whose cmdlets run with -ErrorAction
// SilentlyContinue) to exit 0 and do nothing: after that disconnect and the next start's replay of the restore
// journal the simulated machine is exactly as before the connect, and the journal holds nothing
// but the API routes, which stay by design. Once in system-proxy mode and once in smart TUN mode
// (Hysteria 2, so the NRPT rules are there too, and the whole China list the build made), each
// with the IPv6 leak protection on; the next start ships a changed China list. Each failing
// command once more with the journal cut short while connected, as a program of the user could.
#include "platform/PlatformContext.h"
#include "services/engine/V2RayService.h"
#include "services/engine/network/ChinaIpRoutes.h"
#include "services/engine/network/RestoreJournal.h"
#include "services/engine/network/RouteJournal.h"
#include "services/engine/relay/HttpToSocksProxy.h"
#include "services/engine/relay/RateLimitingProxy.h"
#include "services/tunnel/Ipv6LeakProtection.h"
#include "support/ChangedChinaList.h"
#include "support/ConsoleCapture.h"
#include "support/EngineStandIns.h"
#include "support/PlantedRestoreJournal.h"
#include "support/RestoreTestMachine.h"
#include "support/FakeHostNameResolver.h"
#include "support/GeneratedChinaList.h"
#include "support/TestCoro.h"
#include "support/TestPlatform.h"
#include "support/TestRegistry.h"
#include "support/TestServers.h"
#include "V2RayServiceTestAccess.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTest>
#include <algorithm>

namespace {
using namespace std::chrono_literals;

const QString faultServerAddress = QStringLiteral("203.0.113.20");
const QStringList faultApiAddresses{"104.18.1.1", "104.18.1.2", "104.18.1.3"};
const QStringList undoModes{"system proxy", "smart TUN"};

// A command of the disconnect that undoes nothing: it only reads, or it is the background
// configuration's host route of an API domain, which stays by design.
bool isQuery(const QString& line)
{
    if (line.startsWith(QLatin1String("route add")) && !line.startsWith(QLatin1String("route add 0.0.0.0 mask 0.0.0.0")))
        return true;
    static const QRegularExpression query(
        QStringLiteral("^(reg query|route print|netstat|tasklist|netsh interface \\S+ show|netsh interface ipv6 show)"));
    if (query.match(line).hasMatch())
        return true;
    if (!line.startsWith(QLatin1String("powershell")))
        return false;
    static const QRegularExpression change(QStringLiteral("\\b(Remove|Enable|Disable|Set|New|Add|Restart)-\\w+"));
    return !change.match(line).hasMatch();
}

// The commands one fault hits: a PowerShell step by its cmdlet, a registry write by its value,
// anything else by its whole line.
QString faultPatternOf(const QString& line)
{
    if (line.startsWith(QLatin1String("powershell"))) {
        static const QRegularExpression cmdlet(QStringLiteral("\\b(Remove|Enable|Disable|Set|New|Add|Restart)-\\w+"));
        return QStringLiteral("^powershell .*") + QRegularExpression::escape(cmdlet.match(line).captured(0));
    }
    if (line.startsWith(QLatin1String("taskkill /PID ")))
        return QStringLiteral("^taskkill /PID \\d+ /T /F$"); // each connect's processes have ids of their own
    static const QRegularExpression registryWrite(QStringLiteral("^(reg (?:add|delete) .* /v \\S+) "));
    if (const QRegularExpressionMatch write = registryWrite.match(line); write.hasMatch())
        return QStringLiteral("^") + QRegularExpression::escape(write.captured(1)) + QStringLiteral(" ");
    return QStringLiteral("^") + QRegularExpression::escape(line) + QStringLiteral("$");
}

// Every reg, route, netsh and PowerShell step is read back; exit code 0 proves the effect of
// taskkill (its process is gone) and ipconfig (a cache flush leaves nothing behind).
bool canExitZeroWithoutEffect(const QString& pattern)
{
    for (const char* program : {"^reg", "^powershell", "^route", "^netsh"})
        if (pattern.startsWith(QLatin1String(program)))
            return true;
    return false;
}

SimulatedWindows::CommandFault faultOfKind(const QString& kind)
{
    if (kind == QLatin1String("hangs"))
        return {.hang = true};
    if (kind == QLatin1String("exits 0, no effect"))
        return {.exitCode = 0};
    return {.exitCode = 1, .errorText = QStringLiteral("ERROR: Access is denied.")};
}

// The connect engine and the IPv6 protection of the client, never destroyed: their background
// work may outlive a test function.
struct UndoClient
{
    V2RayService* engine = nullptr;
    Ipv6LeakProtection* ipv6 = nullptr;
};
} // namespace

class DisconnectUndoFaultTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestPlatform> _platform;
    QStringList _held; // folders of the user's held open, released in cleanup
    SimNetworkSnapshot _before;
    QList<qint64> _anotherProgramsEngines;
    UndoClient _client;
    // Shares the client's place: a folder held earlier in this process moved the client's
    // journal on to a fresh name for the rest of it.
    std::optional<RestoreJournal> _clientJournal;
    QMap<QString, QStringList> _undoPatterns; // by mode
    std::optional<GeneratedChinaList> _wholeList; // the short one stays when the build made none

    SimulatedWindows& host() { return _platform->host(); }
    QString journalPath() const { return RestoreTestMachine::journalPath(*_platform); }

    static SimNetworkSnapshot withoutApiRoutes(SimNetworkSnapshot snapshot)
    {
        snapshot.routes.removeIf([](const SimRoute& r) { return faultApiAddresses.contains(r.destination); });
        return snapshot;
    }

    V2RayService* newEngine()
    {
        V2RayService* engine = V2RayServiceTestAccess::freshEngine().release();
        engine->setTimings(V2RayService::TestAccess::shortConnectTimings());
        V2RayServiceTestAccess access(*engine);
        access.shortenRoutingStepBounds(300ms);
        PreConnectCleanup::Timings cleanup;
        cleanup.portSettlePause = cleanup.cleanupSettlePause = 5ms;
        access._preConnectCleanup.setTimings(cleanup);
        return engine;
    }

    static ConnectionEngine::ConnectOptions optionsOf(const QString& mode)
    {
        ConnectionEngine::ConnectOptions options;
        options.routingMode = mode == QLatin1String("smart TUN") ? QStringLiteral("smart") : QStringLiteral("global");
        options.userThrottled = false;
        options.userSpeedKbps = 50000;
        return options;
    }

    static Server serverOf(const QString& mode)
    {
        Server server = mode == QLatin1String("smart TUN") ? TestServers::hysteria2() : TestServers::vless();
        server.host = faultServerAddress;
        return server;
    }

    // Connected, with the background configuration after it done.
    void connectIn(const QString& mode)
    {
        const bool proxyOnly = mode == QLatin1String("system proxy");
        if (proxyOnly)
            qputenv("QV_PROXY_ONLY", "1");
        ConsoleCapture console(false);
        runTask(_client.ipv6->disable(), 20000);
        runTask(_client.engine->connect(serverOf(mode), optionsOf(mode)), 60000);
        if (!proxyOnly)
            QVERIFY2(QTest::qWaitFor(
                         [&] {
                             return console.contains("[BG Config] Background TUN configuration complete")
                                 && (console.contains("[ChinaRoutes BG] China IP routing active")
                                     || console.contains("[ChinaRoutes BG] WARNING"));
                         },
                         20000),
                     "the background configuration did not settle");
        qunsetenv("QV_PROXY_ONLY");
    }

    // The tunnel service's disconnect of an engine tunnel: the engine's, then the IPv6 restore.
    void disconnect()
    {
        runTask(_client.engine->disconnect(), 60000);
        if (_client.ipv6->isActive())
            runTask(_client.ipv6->restore(), 20000);
        runTask(RateLimitingProxy::instance().stop());
        runTask(HttpToSocksProxy::instance().stop());
    }

    // The network part of the next start, in a new process of a later version (its China list
    // dropped 100 ranges and added 50): the journal's replay, then the China DNS rules.
    // The ranges the later version's list names.
    QStringList nextStart()
    {
        const ChangedChinaList laterList(_platform->paths(), 100, 50);
        const QStringList shipped = ChinaIpRoutes::loadChinaCidrs(_platform->paths());
        RestoreTestMachine::forgetThisProcess();
        V2RayService* restarted = newEngine();
        runTask(restarted->replayRestoreJournal(), 60000);
        runTask(V2RayService::removeChinaNrptRules(), 20000);
        return shipped;
    }

    void verifyMachineAsBefore(const QString& label)
    {
        const QString differences =
            RestoreTestMachine::differences(host(), withoutApiRoutes(host().snapshot()), _before, journalPath(),
                                            _anotherProgramsEngines);
        QVERIFY2(differences.isEmpty(), qPrintable(label + "\n" + differences));
    }

    // cutShort: a program of the user cut the journal short while connected; place: where the
    // next start finds the journal ("as kept", "folder loosened" by a program of the user, or
    // "older place" as after an update from the version that kept it there).
    void disconnectWithAFaultThenStartAgain(const QString& mode, const QString& pattern, const QString& kind, bool cutShort,
                                            const QString& place = QStringLiteral("as kept"))
    {
        // A folder of the user's held open at the journal's folder name all along: the journal
        // goes to a fresh name, and the next start finds it there.
        const bool held = place == QLatin1String("restore held");
        if (held) {
            if (!SimulatedWindows::userSkipReason().isEmpty())
                QSKIP(qPrintable(SimulatedWindows::userSkipReason()));
            const QString first = QFileInfo(journalPath()).absolutePath();
            QVERIFY(QDir(first).removeRecursively());
            QVERIFY(SimulatedWindows::plantUserFolder(first));
            QVERIFY(SimulatedWindows::holdWithoutDeleteSharing(first, true));
            _held << first;
        }
        connectIn(mode);
        if (cutShort)
            QVERIFY(RestoreTestMachine::cutJournalShort(_clientJournal->filePath()));
        host().clearCommands();
        const QRegularExpression faulty(pattern);
        host().addFault(faulty, faultOfKind(kind));
        disconnect();
        host().clearFaults();
        const QList<SimulatedWindows::RecordedCommand>& commands = host().commands();
        QVERIFY2(std::any_of(commands.cbegin(), commands.cend(),
                             [&](const SimulatedWindows::RecordedCommand& c) { return faulty.match(c.line()).hasMatch(); }),
                 "the fault met no command of the disconnect");
        const QString folder = QFileInfo(journalPath()).absolutePath();
        // Only a proxy that is provably ours gets the user's values from a journal the client
        // cannot prove its own: one the disconnect gave the user's server back is left as it is.
        SimNetworkSnapshot expected = _before;
        if (!host().internetSettings().value("ProxyServer").data.startsWith("127.0.0.1:"))
            expected.internetSettings = host().internetSettings();
        const bool moved = place != QLatin1String("as kept") && !held && QFileInfo(folder).isDir()
            && (place == QLatin1String("older place") || SimulatedWindows::userSkipReason().isEmpty());
        if (moved)
            QVERIFY(PlantedRestoreJournal::moveTo(*_platform, PlantedRestoreJournal::placeNamed(place)));
        const QStringList shipped = nextStart();
        QVERIFY(held || !QFileInfo::exists(folder) || !SimulatedWindows::userCanChange(folder));
        const QString label = QStringLiteral("%1, %2 %3, %4").arg(mode, pattern, kind, place);
        if (!moved) {
            verifyMachineAsBefore(label);
            return;
        }
        // A journal the client cannot prove its own gives no orders: only what the client
        // proves its own without it goes, the user's proxy values come back.
        const QString left = RestoreTestMachine::provableLeftovers(host(), withoutApiRoutes(host().snapshot()), expected,
                                                                   shipped, _anotherProgramsEngines);
        RestoreTestMachine::putBack(host(), _before, faultApiAddresses);
        QVERIFY2(left.isEmpty(), qPrintable(label + "\n" + left));
    }

private slots:
    void initTestCase()
    {
        _platform = TestPlatform::install();
        RestoreTestMachine::prepare(*_platform, faultApiAddresses);
        _wholeList.emplace(_platform->paths());
        // Configured but switched off: the write-back of ProxyEnable changes something.
        RestoreTestMachine::setUsersOwnSettings(host(), "0", "REG_EXPAND_SZ");
        _anotherProgramsEngines = RestoreTestMachine::addAnotherProgramsEngines(host());
        _before = withoutApiRoutes(host().snapshot());

        _clientJournal.emplace(RestoreJournal::ofClient(_platform->paths().applicationSupportDir(), true, {}));
        _client.engine = newEngine();
        _client.ipv6 = new Ipv6LeakProtection(
            _platform->hostPointer(), RestoreJournal::ofClient(_platform->paths().applicationSupportDir(), true, [](const QString&) {}),
            [](const QString&) {});
        _client.ipv6->setTimings({300ms, 300ms, 300ms});
        runTask(_client.engine->initialize(), 60000);

        // One clean disconnect per mode names its undo commands, and gives everything back.
        for (const QString& mode : undoModes) {
            connectIn(mode);
            host().clearCommands();
            disconnect();
            QStringList patterns;
            for (const SimulatedWindows::RecordedCommand& command : host().commands())
                if (!isQuery(command.line()) && !patterns.contains(faultPatternOf(command.line())))
                    patterns << faultPatternOf(command.line());
            _undoPatterns.insert(mode, patterns);
            verifyMachineAsBefore(mode + ": a clean disconnect");
        }
        QVERIFY(_undoPatterns.value("system proxy").size() >= 8);  // four registry values, seven netsh, a binding
        QVERIFY(_undoPatterns.value("smart TUN").size() >= 12);
    }

    void cleanup()
    {
        for (const QString& folder : std::exchange(_held, {})) {
            SimulatedWindows::holdWithoutDeleteSharing(folder, false);
            QDir(folder).removeRecursively();
        }
        host().clearFaults();
        qunsetenv("QV_PROXY_ONLY");
        QCOMPARE(host().unknownCommands(), QStringList());
    }

    void aFaultyUndoCommandLosesNothing_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QString>("kind");
        // Row by row in turn: the journal where the client keeps it, its folder loosened (a
        // program of the user) before the next start, at an older version's place, at a fresh
        // name while a program of the user holds its folder's name.
        QTest::addColumn<QString>("place");
        const QStringList places{"as kept", "folder loosened", "older place", "restore held"};
        int row = 0;
        for (const QString& mode : undoModes)
            for (const QString& pattern : _undoPatterns.value(mode))
                for (const char* kind : {"fails", "hangs", "exits 0, no effect"}) {
                    if (QLatin1String(kind) == QLatin1String("exits 0, no effect") && !canExitZeroWithoutEffect(pattern))
                        continue;
                    const QString place = places.at(row++ % places.size());
                    QTest::addRow("%s: %s %s, %s", qPrintable(mode), qPrintable(pattern.left(110)), kind, qPrintable(place))
                        << mode << pattern << kind << place;
                }
    }
    void aFaultyUndoCommandLosesNothing()
    {
        QFETCH(QString, mode);
        QFETCH(QString, pattern);
        QFETCH(QString, kind);
        QFETCH(QString, place);
        disconnectWithAFaultThenStartAgain(mode, pattern, kind, false, place);
    }

    // A program of the user cut the journal short while connected: the disconnect records what
    // this run changed afresh before it undoes it, so what a failed step leaves stays recorded
    // for the next start.
    void aFaultyUndoAfterTheJournalWasCutShortLosesNothing_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QString>("kind");
        for (const QString& mode : undoModes)
            for (const QString& pattern : _undoPatterns.value(mode))
                QTest::addRow("%s: %s fails", qPrintable(mode), qPrintable(pattern.left(110))) << mode << pattern << "fails";
    }
    void aFaultyUndoAfterTheJournalWasCutShortLosesNothing()
    {
        QFETCH(QString, mode);
        QFETCH(QString, pattern);
        QFETCH(QString, kind);
        disconnectWithAFaultThenStartAgain(mode, pattern, kind, true);
    }
};

QV_REGISTER_TEST(DisconnectUndoFaultTest)
#include "DisconnectUndoFaultTest.moc"
