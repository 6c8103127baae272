#include "platform/AdministratorState.h"
#include "platform/PlatformContext.h"
#include "services/engine/V2RayService.h"
#include "services/engine/network/Ipv6ProtectionJournal.h"
#include "services/engine/network/RestoreJournal.h"
#include "services/tunnel/Ipv6LeakProtection.h"
#include "support/TestCoro.h"
#include "support/TestPlatform.h"
#include "support/TestRegistry.h"

#include <QDir>
#include <QRegularExpression>
#include <QTest>

class Ipv6LeakProtectionTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestPlatform> _platform;
    QStringList _lines;

    SimulatedWindows& host() { return _platform->host(); }
    // The protection runs elevated: its journal is the elevated client's.
    RestoreJournal journal() const { return RestoreJournal::ofClient(_platform->paths().applicationSupportDir(), true, {}); }
    QString journalPath() const { return journal().filePath(); }
    std::optional<Json> journalEntry() const { return journal().entry(QString::fromLatin1(Ipv6ProtectionJournal::kind)); }
    std::unique_ptr<Ipv6LeakProtection> makeProtection()
    {
        return std::make_unique<Ipv6LeakProtection>(_platform->hostPointer(), journal(),
                                                    [this](const QString& line) { _lines << line; });
    }
    // The changes netsh was told to make (its readings of the settings before left out).
    QStringList netshLines() const
    {
        QStringList lines;
        for (const auto& command : _platform->host().commands())
            if (command.name == QLatin1String("netsh") && !command.args.contains(QLatin1String("show")))
                lines << command.args.join(QLatin1Char(' '));
        return lines;
    }

private slots:
    void initTestCase()
    {
        _platform = TestPlatform::install();
        AdministratorState::set(true);
        QDir().mkpath(_platform->paths().applicationSupportDir());
        SimAdapter wifi;
        wifi.name = QStringLiteral("Wi-Fi");
        wifi.description = QStringLiteral("Wireless adapter");
        wifi.kind = SimAdapterKind::Wireless;
        wifi.ipv6Bound = false; // switched off by the user
        host().addAdapter(wifi);
        SimAdapter tun;
        tun.name = QStringLiteral("Quorvia-tun");
        tun.kind = SimAdapterKind::Tunnel;
        host().addAdapter(tun);
    }

    void init()
    {
        host().clearCommands();
        _lines.clear();
        QFile::remove(journalPath());
    }

    void cleanup()
    {
        host().clearFaults();
    }

    void protectionRunsTheCommandsAndTheRestoreReturnsTheStateBefore()
    {
        const SimNetworkSnapshot before = host().snapshot();
        auto protection = makeProtection();
        runTask(protection->disable());
        QVERIFY(protection->isActive());

        QStringList expected;
        for (const auto& command : Ipv6LeakSettings::protectionCommands(Ipv6LeakSettings::Timings()))
            expected << command.args.join(QLatin1Char(' '));
        QCOMPARE(netshLines(), expected);
        QCOMPARE(expected.first(), QStringLiteral("interface ipv6 add route ::/0 interface=1 metric=1 store=active"));
        QCOMPARE(host().ipv6().defaultRouteInterfaces, QList<int>{1});
        QCOMPARE(host().ipv6().prefixPolicies.value("::ffff:0:0/96"), (SimPrefixPolicy{50, 0}));
        QCOMPARE(host().ipv6().teredoState, QStringLiteral("disabled"));
        QVERIFY(!host().adapter("Ethernet")->ipv6Bound);
        // Ours to leave alone: the tunnel adapter, and one the user had switched off.
        QVERIFY(host().adapter("Quorvia-tun")->ipv6Bound);
        QVERIFY(host().unknownCommands().isEmpty());

        runTask(protection->restore());
        QVERIFY(!protection->isActive());
        QVERIFY2(host().snapshot() == before, qPrintable(host().snapshot().diff(before)));
        QVERIFY(!host().adapter("Wi-Fi")->ipv6Bound);
        QVERIFY(!QFile::exists(journalPath()));
        QVERIFY(host().unknownCommands().isEmpty());
    }

    // A change the journal does not hold would outlive a crash: without its record the
    // protection changes nothing, and says why to the connect that asked for it.
    void aProtectionWhoseRecordFailsChangesNothing()
    {
        const SimNetworkSnapshot before = host().snapshot();
        const QString notAFolder = _platform->root() + "/not-a-folder";
        QFile blocker(notAFolder);
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        Ipv6LeakProtection protection(_platform->hostPointer(), notAFolder + "/" + RestoreJournal::fileName,
                                      [this](const QString& line) { _lines << line; });
        QString why;
        try {
            runTask(protection.disable());
        } catch (const std::exception& error) {
            why = QString::fromUtf8(error.what());
        }
        QVERIFY2(why.contains("restore record could not be written"), qPrintable(why));
        QVERIFY(!protection.isActive());
        QCOMPARE(netshLines(), QStringList());
        QVERIFY2(host().snapshot() == before, qPrintable(host().snapshot().diff(before)));
    }

    void aSecondProtectionBeforeTheRestoreKeepsTheFirstAdapters()
    {
        const SimNetworkSnapshot before = host().snapshot();
        auto protection = makeProtection();
        runTask(protection->disable());
        runTask(protection->disable());
        runTask(protection->restore());
        QVERIFY2(host().snapshot() == before, qPrintable(host().snapshot().diff(before)));
    }

    void aCrashWhileProtectedIsUndoneByTheJournalReplay()
    {
        const SimNetworkSnapshot before = host().snapshot();
        {
            auto protection = makeProtection();
            runTask(protection->disable());
        } // the run ends without a restore
        const std::optional<Json> entry = journalEntry();
        QVERIFY(entry);
        QVERIFY((*entry)["adapters"] == Json::array({"Ethernet"}));

        runTask(V2RayService::instance().replayRestoreJournal());
        QVERIFY2(host().snapshot() == before, qPrintable(host().snapshot().diff(before)));
        QVERIFY(!QFile::exists(journalPath()));
    }

    void aFailedReEnableKeepsTheAdaptersForLater()
    {
        const SimNetworkSnapshot before = host().snapshot();
        auto protection = makeProtection();
        runTask(protection->disable());
        host().addFault(QRegularExpression("Enable-NetAdapterBinding"), {.exitCode = 1, .errorText = "access denied"});
        runTask(protection->restore());
        QVERIFY(!protection->isActive());
        QVERIFY(!host().adapter("Ethernet")->ipv6Bound);
        // The binding stays on record: in the journal for the next start, and for the exit.
        QVERIFY(journalEntry() && (*journalEntry())["adapters"] == Json::array({"Ethernet"}));
        QCOMPARE(protection->restoreInvocations().size(), 1);
        QCOMPARE(protection->unboundAdapters(), QStringList{"Ethernet"});

        // The next connect's protection finds Ethernet unbound already and still counts it ours.
        host().clearFaults();
        runTask(protection->disable());
        runTask(protection->restore());
        QVERIFY2(host().snapshot() == before, qPrintable(host().snapshot().diff(before)));
        QVERIFY(!QFile::exists(journalPath()));
    }

    // Each setting is read back: a restore command that fails, hangs or exits 0 without effect
    // keeps its setting in the journal (after its one retry), and the next start's replay retries
    // exactly what is left. A command that sets what the protection left in place (a prefix
    // policy at Windows' default) is back whatever it answers.
    void aRestoreCommandThatFailsKeepsItsSettingForTheReplay_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("setting");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("changedByProtection");
        QStringList protection;
        for (const auto& command : Ipv6LeakSettings::protectionCommands(Ipv6LeakSettings::Timings()))
            protection << command.args.join(QLatin1Char(' '));
        for (const auto& command : Ipv6LeakSettings::restoreCommands(Ipv6LeakSettings::Timings()))
            for (const char* kind : {"fails", "hangs", "exits 0, no effect"})
                QTest::addRow("%s %s", qPrintable(command.setting), kind)
                    << command.args.join(QLatin1Char(' ')) << command.setting << QString::fromLatin1(kind)
                    << !protection.contains(command.args.join(QLatin1Char(' ')));
    }
    void aRestoreCommandThatFailsKeepsItsSettingForTheReplay()
    {
        QFETCH(QString, command);
        QFETCH(QString, setting);
        QFETCH(QString, kind);
        QFETCH(bool, changedByProtection);
        const SimNetworkSnapshot before = host().snapshot();
        auto protection = makeProtection();
        protection->setTimings({Millis(100), Millis(100), Millis(1000)});
        runTask(protection->disable());
        SimulatedWindows::CommandFault fault{.exitCode = 1, .errorText = "The requested operation requires elevation."};
        if (kind == QLatin1String("hangs"))
            fault = {.hang = true};
        else if (kind == QLatin1String("exits 0, no effect"))
            fault = {.exitCode = 0};
        host().addFault("netsh " + command, fault);
        runTask(protection->restore());
        QVERIFY(!protection->isActive());
        if (!changedByProtection) {
            QVERIFY2(host().snapshot() == before, qPrintable(host().snapshot().diff(before)));
            QVERIFY(!QFile::exists(journalPath()));
            return;
        }
        QCOMPARE(host().countOf("netsh " + command), 2); // tried once more
        QVERIFY(journalEntry());
        QCOMPARE(Ipv6ProtectionJournal::settingsIn(*journalEntry()), QStringList{setting});
        QCOMPARE(Ipv6ProtectionJournal::adaptersIn(*journalEntry()), QStringList());

        host().clearFaults();
        host().clearCommands();
        runTask(V2RayService::instance().replayRestoreJournal());
        QCOMPARE(netshLines(), QStringList{command});
        QVERIFY2(host().snapshot() == before, qPrintable(host().snapshot().diff(before)));
        QVERIFY(!QFile::exists(journalPath()));
    }

    // Journal texts beyond any adapter name never reach a command line: a hostile entry
    // replays at once, and the real adapter it names gets its binding back.
    void aJournalWithOverlongNamesReplaysQuickly()
    {
        {
            auto protection = makeProtection();
            runTask(protection->disable());
        }
        QVERIFY(!host().adapter("Ethernet")->ipv6Bound);
        Json entry = *journalEntry();
        const std::string overlong(100000, 'A');
        entry["adapters"] = Json::array({overlong, "Ethernet", overlong + "B"});
        entry["previous"]["transitionStates"]["teredo"] = overlong;
        entry["previous"]["prefixPolicies"][overlong] = Json::array({1, 2});
        QVERIFY(journal().record(QString::fromLatin1(Ipv6ProtectionJournal::kind), entry));
        host().clearCommands();
        runTask(V2RayService::instance().replayRestoreJournal());
        for (const QString& line : host().commandLines())
            QVERIFY2(line.size() < 2000, qPrintable(line.left(200)));
        QVERIFY(host().adapter("Ethernet")->ipv6Bound);
        // No state recorded from before that netsh knows: Teredo stays as the protection set it.
        QCOMPARE(host().ipv6().teredoState, QStringLiteral("disabled"));
        QVERIFY(!QFile::exists(journalPath()));
    }

    // Programs of the user can write the journal: a planted name of a tunnel's adapter (another
    // VPN keeping its IPv6 off, or ours) is none the protection records, and keeps its binding.
    void aPlantedTunnelAdapterKeepsItsBindingOff()
    {
        SimAdapter other;
        other.name = QStringLiteral("Guard Tunnel");
        other.kind = SimAdapterKind::Tunnel;
        other.ipv6Bound = false;
        host().addAdapter(other);
        host().adapter("Quorvia-tun")->ipv6Bound = false;
        const auto putBack = qScopeGuard([&] {
            host().removeAdapter(QStringLiteral("Guard Tunnel"));
            host().adapter("Quorvia-tun")->ipv6Bound = true;
        });
        {
            auto protection = makeProtection();
            runTask(protection->disable());
        }
        Json entry = *journalEntry();
        entry["adapters"] = Json::array({"Guard Tunnel", "Quorvia-tun", "Ethernet"});
        QVERIFY(journal().record(QString::fromLatin1(Ipv6ProtectionJournal::kind), entry));
        runTask(V2RayService::instance().replayRestoreJournal());
        QVERIFY(!host().adapter("Guard Tunnel")->ipv6Bound);
        QVERIFY(!host().adapter("Quorvia-tun")->ipv6Bound);
        QVERIFY(host().adapter("Ethernet")->ipv6Bound);
        QCOMPARE(Ipv6ProtectionJournal::adaptersIn(entry), QStringList{"Ethernet"});
        QVERIFY(!QFile::exists(journalPath()));
    }

    // A setting goes back only to a value the client could have found: a prefix policy with a
    // precedence and label of 0 to 255, else to Windows' default; a transition state only to
    // a state netsh knows for that technology, else it stays as the protection set it.
    void aPlantedValueGoesBackToWindowsDefault_data()
    {
        QTest::addColumn<QString>("setting");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("planted"); // JSON
        QTest::newRow("a teredo state netsh does not know") << "teredo" << "transitionStates" << "\"relay\"";
        QTest::newRow("a teredo state for 6to4") << "6to4" << "transitionStates" << "\"enterpriseclient\"";
        QTest::newRow("a precedence past the bound") << "::/0" << "prefixPolicies" << "[100000, 1]";
        QTest::newRow("a negative label") << "::/0" << "prefixPolicies" << "[40, -1]";
    }
    void aPlantedValueGoesBackToWindowsDefault()
    {
        QFETCH(QString, setting);
        QFETCH(QString, path);
        QFETCH(QString, planted);
        {
            auto protection = makeProtection();
            runTask(protection->disable());
        }
        Json entry = *journalEntry();
        entry["previous"][path.toStdString()][setting.toStdString()] = Json::parse(planted.toStdString());
        QVERIFY(journal().record(QString::fromLatin1(Ipv6ProtectionJournal::kind), entry));
        const std::optional<Ipv6LeakSettings::Previous> read = Ipv6ProtectionJournal::previousIn(entry);
        QVERIFY(read && !read->transitionStates.contains(setting) && !read->prefixPolicies.contains(setting));
        runTask(V2RayService::instance().replayRestoreJournal());
        if (setting == "teredo")
            QCOMPARE(host().ipv6().teredoState, QStringLiteral("disabled"));
        else if (setting == "6to4")
            QCOMPARE(host().ipv6().sixToFourState, QStringLiteral("disabled"));
        else
            QCOMPARE(host().ipv6().prefixPolicies.value(setting), (SimPrefixPolicy{40, 1}));
        QVERIFY(!QFile::exists(journalPath()));
    }

    // PowerShell answers 0 when Enable-NetAdapterBinding failed quietly: the binding is read back.
    void aReEnableWithoutEffectIsReadBackAndKept()
    {
        const SimNetworkSnapshot before = host().snapshot();
        auto protection = makeProtection();
        runTask(protection->disable());
        host().addFault(QRegularExpression("Enable-NetAdapterBinding"), {.exitCode = 0});
        runTask(protection->restore());
        QVERIFY(!host().adapter("Ethernet")->ipv6Bound);
        QCOMPARE(Ipv6ProtectionJournal::adaptersIn(*journalEntry()), QStringList{"Ethernet"});
        QCOMPARE(Ipv6ProtectionJournal::settingsIn(*journalEntry()), QStringList());
        host().clearFaults();
        runTask(V2RayService::instance().replayRestoreJournal());
        QVERIFY2(host().snapshot() == before, qPrintable(host().snapshot().diff(before)));
        QVERIFY(!QFile::exists(journalPath()));
    }

    void aReplayThatCannotReEnableKeepsTheEntry()
    {
        {
            auto protection = makeProtection();
            runTask(protection->disable());
        }
        host().addFault(QRegularExpression("Enable-NetAdapterBinding"), {.exitCode = 1});
        runTask(V2RayService::instance().replayRestoreJournal());
        QVERIFY(journalEntry());
        host().clearFaults();
        runTask(V2RayService::instance().replayRestoreJournal());
        QVERIFY(!QFile::exists(journalPath()));
        QVERIFY(host().adapter("Ethernet")->ipv6Bound);
    }
};

QV_REGISTER_TEST(Ipv6LeakProtectionTest)
#include "Ipv6LeakProtectionTest.moc"
