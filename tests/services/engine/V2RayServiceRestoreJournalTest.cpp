/*
 * Stands in for a crash by dropping one engine object without its restore and letting a fresh one
 * replay the journal left on disk. The outcome is read from four proxy values in the simulated
 * registry, which outlives the engine objects and the single tests. Each test therefore writes the
 * values it starts from, and cleanup() removes the journal.
 */
#include "platform/windows/InternetSettings.h"
#include "services/engine/V2RayService.h"
#include "support/ConsoleCapture.h"
#include "support/EngineTestAssets.h"
#include "support/TestCoro.h"
#include "support/TestPlatform.h"
#include "support/TestPorts.h"
#include "support/TestRegistry.h"
#include "V2RayServiceTestAccess.h"

#include <QDir>
#include <QFile>
#include <QTest>

namespace {
int base()
{
    static const int first = TestPorts::reserveBlock();
    return first;
}
// The & and = in the query must come back from the journal unchanged.
const QString kPac = "http://pac.corp/proxy.pac?user=a&b=c";
} // namespace

// The engine after a crash: what a run left switched in the user's Windows network comes back
// through the restore journal when a new engine object replays it.
class V2RayServiceRestoreJournalTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestPlatform> _platform;

    SimulatedWindows& host() { return _platform->host(); }
    QString journalPath() const { return _platform->paths().applicationSupportDir() + "/" + RestoreJournal::fileName; }
    // A value missing from the registry is missing from the map, so a comparison tells a removed
    // value from an empty one.
    QMap<QString, SimRegistryValue> proxyValues()
    {
        QMap<QString, SimRegistryValue> values;
        for (const char* name : {"ProxyEnable", "ProxyServer", "AutoConfigURL", "ProxyOverride"})
            if (const auto value = host().registryValue(SimulatedWindows::internetSettingsKey(), name))
                values.insert(name, *value);
        return values;
    }
    // Removes all four names before writing, so that a name absent from the map is absent from the
    // registry too and nothing remains of an earlier test.
    void setProxyValues(const QMap<QString, SimRegistryValue>& values)
    {
        for (const char* name : {"ProxyEnable", "ProxyServer", "AutoConfigURL", "ProxyOverride"})
            host().removeRegistryValue(SimulatedWindows::internetSettingsKey(), name);
        for (auto it = values.cbegin(); it != values.cend(); ++it)
            host().setRegistryValue(SimulatedWindows::internetSettingsKey(), it.key(), it.value());
    }
    static QMap<QString, SimRegistryValue> corp()
    {
        return {{"ProxyEnable", {"REG_DWORD", "1"}},
                {"ProxyServer", {"REG_SZ", "corp:8080"}},
                {"AutoConfigURL", {"REG_SZ", kPac}},
                {"ProxyOverride", {"REG_SZ", "*.corp;<local>"}}};
    }

private slots:
    void initTestCase()
    {
        _platform = TestPlatform::install();
        LocalPortSet::current().setDefaults({base() + 8, base() + 7, base() + 9, base() + 10, base() + 11});
        // The unreadable-journal test writes its file here directly, so the directory must exist
        // without an engine having made it.
        QDir().mkpath(_platform->paths().applicationSupportDir());
    }

    void cleanup()
    {
        QCOMPARE(host().unknownCommands(), QStringList());
        QFile::remove(journalPath());
    }

    void aCrashAfterTheSwitchGivesTheUsersValuesBack()
    {
        setProxyValues(corp());
        const int port = LocalPortSet::current().httpPort();
        {
            std::unique_ptr<V2RayService> crashed = V2RayServiceTestAccess::freshEngine();
            QVERIFY(runTask(V2RayServiceTestAccess(*crashed)._enableSystemProxy(port)));
            // Shows that the switch took place and was recorded before the engine goes away;
            // otherwise the restore below would have nothing to undo.
            QCOMPARE(proxyValues().value("ProxyServer").data, QStringLiteral("127.0.0.1:%1").arg(port));
            QVERIFY(QFile::exists(journalPath()));
        } // the process ends here without its restore

        // A new object holds none of the saved values in memory, so what it puts back has to come
        // from the journal.
        std::unique_ptr<V2RayService> restarted = V2RayServiceTestAccess::freshEngine();
        ConsoleCapture console(false);
        runTask(restarted->replayRestoreJournal());
        QCOMPARE(proxyValues(), corp());
        QVERIFY(!QFile::exists(journalPath()));
        QVERIFY(console.contains("Proxy settings restored"));
    }

    void anUnreadableJournalIsIgnoredAndOurProxyStillGoes_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("cut short") << QByteArray("{\"version\":1,\"entries\":{\"systemProxy\":{\"port\":33609,\"saved\":{\"ProxyEn");
        // The length is passed because of the zero byte in third place: without it the array would
        // end after two bytes.
        QTest::newRow("corrupt") << QByteArray("\xff\xfe\x00garbage", 10);
    }
    void anUnreadableJournalIsIgnoredAndOurProxyStillGoes()
    {
        QFETCH(QByteArray, bytes);
        EngineTestAssets::writeFile(journalPath(), bytes);
        // Traced to the end of the test: ProxyEnable goes from 1 to 0, ProxyServer is removed,
        // ProxyOverride stays, and AutoConfigURL, not set here, must not appear.
        setProxyValues({{"ProxyEnable", {"REG_DWORD", "1"}}, {"ProxyServer", {"REG_SZ", "127.0.0.1:10809"}},
                        {"ProxyOverride", {"REG_SZ", "<local>"}}});
        ConsoleCapture console(false);
        const auto engine = V2RayServiceTestAccess::freshEngine();
        // The watchdog's replay of the engines alone is no start: it tells the window nothing.
        runTask(engine->endRecordedProcesses());
        QCOMPARE(engine->takeUnreadableJournal(), std::nullopt);
        runTask(engine->replayRestoreJournal());
        QVERIFY(console.contains("Restore journal unreadable, ignored: "));
        // The window is told once.
        QVERIFY(engine->takeUnreadableJournal());
        QCOMPARE(engine->takeUnreadableJournal(), std::nullopt);
        // Nothing listens on 10809: that proxy is ours. "<local>" alone stays without a record.
        QCOMPARE(proxyValues(), (QMap<QString, SimRegistryValue>{{"ProxyEnable", {"REG_DWORD", "0"}},
                                                                  {"ProxyOverride", {"REG_SZ", "<local>"}}}));
    }

    void withoutAJournalNothingIsTouched()
    {
        setProxyValues(corp());
        // Drops the commands recorded so far, so that the empty list below speaks for the replay
        // alone.
        host().clearCommands();
        // The temporary engine lives to the end of the full expression, thus until runTask() has
        // finished the replay on it.
        runTask(V2RayServiceTestAccess::freshEngine()->replayRestoreJournal());
        QVERIFY(host().commands().isEmpty());
        QCOMPARE(proxyValues(), corp());
    }

    void theEngineForwardsToItsSystemProxy()
    {
        setProxyValues(corp());
        std::unique_ptr<V2RayService> engine = V2RayServiceTestAccess::freshEngine();
        V2RayServiceTestAccess access(*engine);
        QVERIFY(runTask(access._enableSystemProxy(LocalPortSet::current().httpPort())));
        QVERIFY(access._systemProxy->isActive());
        // Here the same engine undoes its own switch on disconnect, with no journal replay
        // involved.
        runTask(access._cleanupSystemProxyOnDisconnect());
        QVERIFY(!access._systemProxy->isActive());
        QCOMPARE(proxyValues(), corp());
    }
};

QV_REGISTER_TEST(V2RayServiceRestoreJournalTest)
#include "V2RayServiceRestoreJournalTest.moc"
