// Entries planted where the client looks for its restore journal, as a program of the user could
// (an older version's place, the folder's rights loosened) or in the client's own folder: the
// start of a new process takes what the client cannot prove its own as no order. Nothing of the
// user or of another program changes, the user's proxy values come back only over our own dead
// proxy, and the start stays within its bound.
#include "services/engine/V2RayService.h"
#include "services/engine/network/ChinaIpRoutes.h"
#include "services/engine/network/ChinaRouteSetJournal.h"
#include "services/engine/network/Ipv6ProtectionJournal.h"
#include "services/engine/network/RestoreJournalFolder.h"
#include "services/engine/network/RouteJournal.h"
#include "services/engine/network/SystemProxy.h"
#include "platform/PlatformContext.h"
#include "support/ConsoleCapture.h"
#include "support/CrashableClientSession.h"
#include "support/PlatformSessionScope.h"
#include "support/PlantedRestoreJournal.h"
#include "support/RestoreTestMachine.h"
#include "support/TestBounds.h"
#include "support/TestCoro.h"
#include "support/TestPlatform.h"
#include "support/TestPorts.h"
#include "support/TestRegistry.h"
#include "V2RayServiceTestAccess.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTest>

namespace {
const QStringList apiAddresses{"104.18.2.1", "104.18.2.2", "104.18.2.3"};
const QString usersChinaLookalike = QStringLiteral("198.18.0.0/15");

using Place = PlantedRestoreJournal::Place;

// The user's values as a system-proxy entry saves them: ProxyEnable and ProxyServer alone.
Json proxyValues(const QString& enable, const QString& server)
{
    ProxySettings saved;
    saved.proxyEnable = enable.toLongLong();
    saved.proxyServer = server;
    saved.exact.insert("ProxyEnable", {"REG_DWORD", enable});
    saved.exact.insert("ProxyServer", {"REG_SZ", server});
    return saved.toJson();
}
} // namespace

class UntrustedRestoreJournalTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestPlatform> _platform;

    SimulatedWindows& host() { return _platform->host(); }
    QString journalPath() const { return RestoreTestMachine::journalPath(*_platform); }
    QString key() const { return SimulatedWindows::internetSettingsKey(); }

    static void addColumnsOfPlaces(bool withOwnFolder)
    {
        QTest::addColumn<QString>("place");
        if (withOwnFolder)
            QTest::newRow("the client's own folder") << "as kept";
        QTest::newRow("an older version's place") << "older place";
        QTest::newRow("the folder's rights loosened") << "folder loosened";
        QTest::newRow("the folder given to the user") << "folder given";
    }
    // Skips a place a program of the user can only be modelled at as root.
    static bool placeUnavailable(Place place)
    {
        return place != Place::clientsFolder && place != Place::olderPlace && !SimulatedWindows::userSkipReason().isEmpty();
    }

    // A start of a new process: this process's state forgotten, a fresh engine replaying.
    qint64 startAnew()
    {
        RestoreTestMachine::forgetThisProcess();
        QElapsedTimer clock;
        clock.start();
        std::unique_ptr<V2RayService> engine = V2RayServiceTestAccess::freshEngine();
        runTask(engine->replayRestoreJournal(), 60000);
        return clock.elapsed();
    }
    void verifyWithinBound(qint64 elapsed)
    {
        QVERIFY2(elapsed < TestBounds::allowMs(10000), qPrintable(QString::number(elapsed)));
    }

    int physicalIndex() { return host().adapterForAddress("192.168.1.1")->index; }

private slots:
    void initTestCase()
    {
        _platform = TestPlatform::install();
        RestoreTestMachine::prepare(*_platform, apiAddresses);
        LocalPortSet::current().setDefaults(TestPorts::reservePortSet());
        // The user's Wi-Fi, its IPv6 binding switched off by the user.
        SimAdapter wifi;
        wifi.name = "Wi-Fi";
        wifi.description = "Wireless adapter";
        wifi.index = 31;
        wifi.kind = SimAdapterKind::Wireless;
        wifi.ipv6Bound = false;
        host().addAdapter(wifi);
    }

    void cleanup()
    {
        host().clearFaults();
        QCOMPARE(host().unknownCommands(), QStringList());
        const QString applicationSupport = _platform->paths().applicationSupportDir();
        QDir(QFileInfo(journalPath()).absolutePath()).removeRecursively();
        for (const QString& name : QDir(applicationSupport).entryList({"restore*"}, QDir::Dirs | QDir::NoDotAndDotDot))
            QDir(QDir(applicationSupport).filePath(name)).removeRecursively();
        QFile::remove(QDir(applicationSupport).filePath(RestoreJournal::fileName));
        for (const QString& name : QDir(applicationSupport).entryList({QString::fromLatin1(ChinaRouteSetJournal::rangesFilePattern)}))
            QFile::remove(QDir(applicationSupport).filePath(name));
    }

    // The Wi-Fi adapter's IPv6 binding the user switched off and Teredo on "client" stay so,
    // whatever the entry says was there before.
    void aPlantedIpv6EntryChangesNothing_data() { addColumnsOfPlaces(false); }
    void aPlantedIpv6EntryChangesNothing()
    {
        QFETCH(QString, place);
        if (placeUnavailable(PlantedRestoreJournal::placeNamed(place)))
            QSKIP(qPrintable(SimulatedWindows::userSkipReason()));
        host().ipv6().teredoState = "client";
        const auto teredoBack = qScopeGuard([&] { host().ipv6().teredoState = "default"; });
        const SimNetworkSnapshot before = host().snapshot();
        const Json entry{{"adapters", Json::array({"Wi-Fi"})},
                         {"previous", {{"transitionStates", {{"teredo", "enterpriseclient"}}}, {"prefixPolicies", Json::object()}}},
                         {"set", {{"teredo", "client"}}},
                         {"settings", Json::array({"teredo"})}};
        QVERIFY(PlantedRestoreJournal::plant(*_platform, PlantedRestoreJournal::placeNamed(place),
                                             Json{{Ipv6ProtectionJournal::kind, entry}}));
        host().clearCommands();
        verifyWithinBound(startAnew());
        QVERIFY2(host().snapshot() == before, qPrintable(host().snapshot().diff(before)));
        QCOMPARE(host().commandLines().filter("teredo set"), QStringList());
    }

    // The unelevated client's journal lies in the user's folder: an entry it did not write
    // itself gives no IPv6 orders either.
    void anIpv6EntryOfTheUsersFolderChangesNothing()
    {
        const SimNetworkSnapshot before = host().snapshot();
        const QString applicationSupport = _platform->paths().applicationSupportDir();
        QVERIFY(RestoreJournal(QDir(applicationSupport).filePath(RestoreJournal::fileName), {})
                    .record(Ipv6ProtectionJournal::kind,
                            Ipv6ProtectionJournal::entry({"Wi-Fi"}, Ipv6LeakSettings::Previous{{{"teredo", "enterpriseclient"}}, {}})));
        RestoreTestMachine::forgetThisProcess(); // written by another process
        RestoreJournal unelevated = RestoreJournal::ofClient(applicationSupport, false, {});
        runTask(unelevated.replay({Ipv6ProtectionJournal::handlers(_platform->hostPointer(), [](const QString&) {})}));
        QVERIFY2(host().snapshot() == before, qPrintable(host().snapshot().diff(before)));
        QVERIFY(!QFileInfo::exists(unelevated.filePath()));
    }

    // A transition state goes back to the one recorded from before only while it still holds
    // the state the protection set.
    void aTransitionStateGoesBackOnlyFromTheStateTheProtectionSet_data()
    {
        QTest::addColumn<QString>("now");
        QTest::addColumn<QString>("expected");
        QTest::newRow("still disabled by the protection") << "disabled" << "enterpriseclient";
        QTest::newRow("set anew by the user since") << "natawareclient" << "natawareclient";
    }
    void aTransitionStateGoesBackOnlyFromTheStateTheProtectionSet()
    {
        QFETCH(QString, now);
        QFETCH(QString, expected);
        host().ipv6().teredoState = now;
        const auto teredoBack = qScopeGuard([&] { host().ipv6().teredoState = "default"; });
        const Json entry = Ipv6ProtectionJournal::entry({}, Ipv6LeakSettings::Previous{{{"teredo", "enterpriseclient"}}, {}},
                                                        QStringList{"teredo"});
        QVERIFY(PlantedRestoreJournal::plant(*_platform, Place::clientsFolder, Json{{Ipv6ProtectionJournal::kind, entry}}));
        verifyWithinBound(startAnew());
        QCOMPARE(host().ipv6().teredoState, expected);
        QVERIFY(!QFileInfo::exists(journalPath()));
    }

    // The user's own metric-10 route via the physical gateway to a range no China list holds,
    // named by an untrusted China routes entry or by an untrusted ranges file that matches its
    // entry's count and digest.
    void theUsersRouteNamedInAnUntrustedJournalStays_data()
    {
        QTest::addColumn<QString>("place");
        QTest::addColumn<bool>("rangesFile");
        for (const bool rangesFile : {false, true})
            for (const char* place : {"older place", "folder loosened"})
                QTest::addRow("%s, %s", rangesFile ? "the ranges file" : "the China routes entry", place) << place << rangesFile;
    }
    void theUsersRouteNamedInAnUntrustedJournalStays()
    {
        QFETCH(QString, place);
        QFETCH(bool, rangesFile);
        if (placeUnavailable(PlantedRestoreJournal::placeNamed(place)))
            QSKIP(qPrintable(SimulatedWindows::userSkipReason()));
        const SimRoute usersRoute{"198.18.0.0", "255.254.0.0", "192.168.1.1", physicalIndex(), ChinaIpRoutes::routeMetric};
        host().routes() << usersRoute;
        const auto removeUsers = qScopeGuard([&] { host().routes().removeIf([&](const SimRoute& r) { return r == usersRoute; }); });
        const SimNetworkSnapshot before = host().snapshot();
        Json entries = Json::object();
        QMap<QString, QByteArray> files;
        if (rangesFile) {
            const QStringList ranges{usersChinaLookalike};
            const QString name = ChinaRouteSetJournal::rangesFileName("192.168.1.1");
            files.insert(name, ranges.join('\n').toUtf8());
            entries[ChinaRouteSetJournal::kind] =
                Json{{"sets", Json::array({Json{{"gateway", "192.168.1.1"}, {"metric", ChinaIpRoutes::routeMetric},
                                                {"count", 1}, {"listSha256", ""}, {"rangesFile", JsonUtil::toStd(name)},
                                                {"rangesSha256", JsonUtil::toStd(ChinaRouteSetJournal::listSha256(ranges))}}})}};
        } else {
            entries[RouteJournal::chinaRoutesKind] =
                Json{{"groups", Json::array({Json{{"gateway", "192.168.1.1"},
                                                  {"destinations", Json::array({JsonUtil::toStd(usersChinaLookalike)})}}})}};
        }
        QVERIFY(PlantedRestoreJournal::plant(*_platform, PlantedRestoreJournal::placeNamed(place), entries, files));
        ConsoleCapture console(false);
        verifyWithinBound(startAnew());
        QVERIFY2(host().snapshot() == before, qPrintable(host().snapshot().diff(before)));
        QVERIFY(console.contains("gives no orders"));
    }

    // An untrusted entry that marks ProxyEnable and ProxyServer as switched off by the forced
    // disable, over the user's proxy switched off: nothing turns it on.
    void aPlantedForcedProxyRecordTurnsNothingOn_data() { addColumnsOfPlaces(false); }
    void aPlantedForcedProxyRecordTurnsNothingOn()
    {
        QFETCH(QString, place);
        if (placeUnavailable(PlantedRestoreJournal::placeNamed(place)))
            QSKIP(qPrintable(SimulatedWindows::userSkipReason()));
        for (const char* name : {"ProxyEnable", "ProxyServer", "AutoConfigURL", "ProxyOverride"})
            host().removeRegistryValue(key(), name);
        host().setRegistryValue(key(), "ProxyEnable", {"REG_DWORD", "0"});
        const SimNetworkSnapshot before = host().snapshot();
        const int port = LocalPortSet::current().httpPort();
        const Json entry{{"port", port}, {"ports", Json::array({port})},
                         {"saved", proxyValues("1", "planted.example:3128")},
                         {"pending", Json::array({"ProxyEnable", "ProxyServer", "AutoConfigURL", "ProxyOverride"})},
                         {"forced", Json::array({"ProxyEnable", "ProxyServer", "AutoConfigURL", "ProxyOverride"})}};
        QVERIFY(PlantedRestoreJournal::plant(*_platform, PlantedRestoreJournal::placeNamed(place), Json{{SystemProxy::journalKind, entry}}));
        verifyWithinBound(startAnew());
        QVERIFY2(host().snapshot() == before, qPrintable(host().snapshot().diff(before)));
    }

    // A run switched to our loopback proxy over the user's company proxy and crashed; the next
    // start, a new process, finds the journal at an older version's place or in a folder made
    // untrusted: the user's values come back, nothing is left on the dead port.
    // A run switched to our loopback proxy over the user's proxy and crashed; the next start's
    // repair (of the client's own journal, or of one it cannot prove its own) is killed after
    // each value it writes back; the start after it finds the journal untrusted: the user's
    // values are back whole, ProxyEnable included.
    void aKillDuringTheProxyRepairLosesNothingOfTheUsers_data()
    {
        QTest::addColumn<QString>("proxyEnable"); // the user's
        QTest::addColumn<bool>("repairTrusted");
        QTest::addColumn<int>("writes"); // of the repair, before the kill
        for (const char* enable : {"1", "0"})
            for (const bool trusted : {true, false})
                // The switch's ProxyEnable 1 is the user's own in the first case: not written.
                for (int writes = 1; writes <= (QByteArray(enable) == "1" ? 3 : 4); ++writes)
                    QTest::addRow("ProxyEnable %s, the %s journal's repair, killed after write %d", enable,
                                  trusted ? "client's own" : "untrusted", writes)
                        << QString::fromLatin1(enable) << trusted << writes;
    }
    void aKillDuringTheProxyRepairLosesNothingOfTheUsers()
    {
        QFETCH(QString, proxyEnable);
        QFETCH(bool, repairTrusted);
        QFETCH(int, writes);
        RestoreTestMachine::setUsersOwnSettings(host(), proxyEnable, "REG_SZ");
        const QMap<QString, SimRegistryValue> users = host().internetSettings();
        {
            std::unique_ptr<V2RayService> crashed = V2RayServiceTestAccess::freshEngine();
            QVERIFY(runTask(V2RayServiceTestAccess(*crashed)._enableSystemProxy(LocalPortSet::current().httpPort())));
        } // the process ends here without its restore
        if (!repairTrusted)
            QVERIFY(PlantedRestoreJournal::moveTo(*_platform, Place::olderPlace));

        // The repairing start, killed after its n-th write (never destroyed: its work waits for ever).
        RestoreTestMachine::forgetThisProcess();
        const auto session = std::make_shared<CrashableClientSession>(host());
        session->crashAfterChangingStep(writes);
        std::optional<PlatformSessionScope> repairingProcess(std::in_place, session);
        V2RayService* repairing = V2RayServiceTestAccess::freshEngine().release();
        const QString deadJournal = _platform->paths().temporaryDir() + "/no-such-folder/" + RestoreJournal::fileName;
        session->onDeath([repairing, deadJournal] {
            *V2RayServiceTestAccess(*repairing)._restoreJournal = RestoreJournal(deadJournal, [](const QString&) {});
        });
        Async::fireAndForget(repairing->replayRestoreJournal());
        QTRY_VERIFY_WITH_TIMEOUT(session->isDead(), TestBounds::allowMs(10000));
        repairingProcess.reset();

        if (repairTrusted)
            QVERIFY(PlantedRestoreJournal::moveTo(*_platform, Place::olderPlace));
        verifyWithinBound(startAnew());
        QCOMPARE(host().internetSettings(), users);
    }

    void aCrashedProxyRunFoundUntrustedGivesTheUsersValuesBack_data() { addColumnsOfPlaces(true); }
    void aCrashedProxyRunFoundUntrustedGivesTheUsersValuesBack()
    {
        QFETCH(QString, place);
        if (placeUnavailable(PlantedRestoreJournal::placeNamed(place)))
            QSKIP(qPrintable(SimulatedWindows::userSkipReason()));
        RestoreTestMachine::setUsersOwnSettings(host(), "1", "REG_SZ");
        const QMap<QString, SimRegistryValue> users = host().internetSettings();
        {
            std::unique_ptr<V2RayService> crashed = V2RayServiceTestAccess::freshEngine();
            QVERIFY(runTask(V2RayServiceTestAccess(*crashed)._enableSystemProxy(LocalPortSet::current().httpPort())));
        } // the process ends here without its restore
        QVERIFY(host().internetSettings() != users);
        QVERIFY(PlantedRestoreJournal::moveTo(*_platform, PlantedRestoreJournal::placeNamed(place)));
        verifyWithinBound(startAnew());
        QCOMPARE(host().internetSettings(), users);
        QVERIFY(!QFileInfo::exists(QDir(_platform->paths().applicationSupportDir()).filePath(RestoreJournal::fileName)));
    }

    // A trusted entry whose port another program now listens on with a proxy of its own: that
    // proxy is the other program's and stays.
    void anotherProgramsProxyOnARecordedPortStays()
    {
        QTcpServer anotherProgram;
        QVERIFY(anotherProgram.listen(QHostAddress::LocalHost, quint16(TestPorts::reservePort())));
        const int port = anotherProgram.serverPort();
        for (const char* name : {"ProxyEnable", "ProxyServer", "AutoConfigURL", "ProxyOverride"})
            host().removeRegistryValue(key(), name);
        host().setRegistryValue(key(), "ProxyEnable", {"REG_DWORD", "1"});
        host().setRegistryValue(key(), "ProxyServer", {"REG_SZ", QStringLiteral("127.0.0.1:%1").arg(port)});
        host().setRegistryValue(key(), "ProxyOverride", {"REG_SZ", "<local>"});
        const SimNetworkSnapshot before = host().snapshot();
        const Json entry{{"port", port}, {"ports", Json::array({port})}, {"saved", proxyValues("1", "corp:8080")},
                         {"pending", Json::array({"ProxyEnable", "ProxyServer", "AutoConfigURL", "ProxyOverride"})},
                         {"forced", Json::array()}};
        QVERIFY(PlantedRestoreJournal::plant(*_platform, Place::clientsFolder, Json{{SystemProxy::journalKind, entry}}));
        verifyWithinBound(startAnew());
        QVERIFY2(host().snapshot() == before, qPrintable(host().snapshot().diff(before)));
    }

    // A folder planted at the journal's folder's name and held open without delete sharing
    // cannot be moved aside: the journal moves on to a fresh name, later records still work, and
    // the next start replays them from there.
    void aPlantedFolderHeldOpenNeverStopsTheJournal()
    {
        if (const QString reason = SimulatedWindows::userSkipReason(); !reason.isEmpty())
            QSKIP(qPrintable(reason));
        const QString folder = QFileInfo(journalPath()).absolutePath();
        QVERIFY(SimulatedWindows::plantUserFolder(folder));
        QVERIFY(SimulatedWindows::holdWithoutDeleteSharing(folder, true));
        const auto release = qScopeGuard([&] { SimulatedWindows::holdWithoutDeleteSharing(folder, false); });
        RestoreTestMachine::setUsersOwnSettings(host(), "1", "REG_SZ");
        const QMap<QString, SimRegistryValue> users = host().internetSettings();
        ConsoleCapture console(false);
        {
            std::unique_ptr<V2RayService> crashed = V2RayServiceTestAccess::freshEngine();
            runTask(crashed->replayRestoreJournal(), 60000);
            QVERIFY(runTask(V2RayServiceTestAccess(*crashed)._enableSystemProxy(LocalPortSet::current().httpPort())));
        } // the process ends here without its restore
        // The start-up log names the fresh folder: no program of the user could foresee it.
        const QRegularExpression goesTo(QStringLiteral("the journal goes to %1\\.([A-Za-z0-9]{%2}) for this run")
                                            .arg(QRegularExpression::escape(folder))
                                            .arg(RestoreJournalFolder::freshNameLength));
        const QRegularExpressionMatch named = goesTo.match(console.text());
        QVERIFY2(named.hasMatch(), qPrintable(console.text()));
        const QString fresh = folder + "." + named.captured(1);
        QVERIFY(QFileInfo::exists(QDir(fresh).filePath(RestoreJournal::fileName)));
        verifyWithinBound(startAnew());
        QCOMPARE(host().internetSettings(), users);
        QVERIFY(!QFileInfo::exists(QDir(fresh).filePath(RestoreJournal::fileName)));
    }
};

QV_REGISTER_TEST(UntrustedRestoreJournalTest)
#include "UntrustedRestoreJournalTest.moc"
