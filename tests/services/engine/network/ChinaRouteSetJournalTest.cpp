// The journal's record of a bulk-installed China route set: small whatever the set's size, merged
// across recordings, and undone by next hop and metric, else range by range from the bundle's
// list while it is the list recorded.
#include "services/engine/network/ChinaIpRoutes.h"
#include "services/engine/network/ChinaRouteSetJournal.h"
#include "support/EngineTestAssets.h"
#include "support/TestCoro.h"
#include "support/TestPlatform.h"
#include "support/TestRegistry.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

namespace {
const QStringList routeSetList{"36.0.0.0/24", "36.0.1.0/24", "36.0.2.0/24"};
} // namespace

class ChinaRouteSetJournalTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestPlatform> _platform;
    std::unique_ptr<QTemporaryDir> _folder;
    std::shared_ptr<RestoreJournal> _journal;
    SimNetworkSnapshot _before;

    SimulatedWindows& host() { return _platform->host(); }
    ChinaRouteSetJournal sets() const { return ChinaRouteSetJournal(_journal); }

    void writeList(const QStringList& list)
    {
        EngineTestAssets::writeFile(_platform->paths().assetsDir() + "/data/chnroute.txt", list.join("\n").toUtf8());
        ChinaIpRoutes::clearCidrCache();
    }

private slots:
    void initTestCase() { _platform = TestPlatform::install(); }

    void init()
    {
        _folder = std::make_unique<QTemporaryDir>();
        _journal = std::make_shared<RestoreJournal>(_folder->filePath(RestoreJournal::fileName), [](const QString&) {});
        writeList(routeSetList);
        _before = host().snapshot();
    }

    void cleanup()
    {
        QCOMPARE(host().unknownCommands(), QStringList());
        host().clearFaults();
        host().routes() = _before.routes;
    }

    void recordingsMergeAndStaySmall()
    {
        QStringList wholeList;
        for (int i = 0; i < 8000; ++i)
            wholeList << QStringLiteral("36.%1.%2.0/24").arg(i / 250).arg(i % 250);
        QVERIFY(sets().record("192.168.1.1", 10, int(wholeList.size()), wholeList));
        QVERIFY(QFileInfo(_journal->filePath()).size() < 512);
        // Left by a failed replay on another network: a new connect adds, never replaces.
        sets().record("10.0.0.1", 10, 3, routeSetList);
        sets().record("192.168.1.1", 10, 5, routeSetList);
        const std::optional<ChinaRouteSetJournal::Set> here = sets().recorded("192.168.1.1");
        QVERIFY(here && here->count == 8000);
        QVERIFY(here->listSha256.isEmpty()); // two lists: neither alone names the set
        const std::optional<ChinaRouteSetJournal::Set> there = sets().recorded("10.0.0.1");
        QVERIFY(there && there->count == 3 && there->listSha256 == ChinaRouteSetJournal::listSha256(routeSetList));
        sets().forget("192.168.1.1");
        QVERIFY(!sets().recorded("192.168.1.1"));
        sets().forget("10.0.0.1");
        QVERIFY(!_journal->entry(ChinaRouteSetJournal::kind));
    }

    void theReplayRemovesTheSet_data()
    {
        QTest::addColumn<bool>("powerShellFails");
        QTest::addColumn<bool>("listChanged");
        QTest::addColumn<bool>("gone");
        QTest::newRow("by the ranges of the list, in one command") << false << false << true;
        QTest::newRow("PowerShell fails: each range of the list") << true << false << true;
        QTest::newRow("PowerShell fails and the bundle holds another list") << true << true << false;
    }
    void theReplayRemovesTheSet()
    {
        QFETCH(bool, powerShellFails);
        QFETCH(bool, listChanged);
        QFETCH(bool, gone);
        const SimRoute ownRoute{"36.0.9.0", "255.255.255.0", "192.168.1.1", 12, 5, false}; // the user's
        host().routes() << ownRoute;
        const SimNetworkSnapshot withOwnRoute = host().snapshot();
        for (const QString& cidr : routeSetList)
            host().routes() << SimRoute{cidr.section('/', 0, 0), "255.255.255.0", "192.168.1.1", 12, 10, false};
        sets().record("192.168.1.1", 10, int(routeSetList.size()), routeSetList);
        if (listChanged)
            writeList({"36.0.0.0/24"});
        if (powerShellFails)
            host().addFault(QRegularExpression("^powershell .*Remove-NetRoute"), {.exitCode = 1});

        host().clearCommands();
        const RestoreJournal::Kind replay = ChinaRouteSetJournal::handlers(
            _platform->hostPointer(), std::make_shared<FixedPaths>(FixedPaths::under(_platform->root())), [](const QString&) {});
        QCOMPARE(runTask(replay.replay(*_journal->entry(replay.name))), gone);
        QCOMPARE(host().countOf("route delete"), powerShellFails && !listChanged ? 3 : 0);
        QVERIFY(host().hasRoute(ownRoute.destination, ownRoute.mask, ownRoute.gateway));
        if (gone)
            QVERIFY2(host().snapshot() == withOwnRoute, qPrintable(host().snapshot().diff(withOwnRoute)));
        else
            QCOMPARE(host().routesTo("36.0.1.0").size(), 1);
    }
};

QV_REGISTER_TEST(ChinaRouteSetJournalTest)
#include "ChinaRouteSetJournalTest.moc"
