// The journal's record of a bulk-installed China route set: small whatever the set's size, its
// ranges in a file beside it, merged across recordings, and undone by next hop and metric for
// those ranges whatever list the bundle holds by then, else range by range. An earlier version's
// entry, without its ranges, is undone by the bundle's list while it is the list recorded.
#include "services/engine/network/ChinaIpRoutes.h"
#include "services/engine/network/ChinaRouteSetJournal.h"
#include "support/ChangedChinaList.h"
#include "support/EngineTestAssets.h"
#include "support/FifoAct.h"
#include "support/TestCoro.h"
#include "support/TestBounds.h"
#include "support/TestPlatform.h"
#include "support/TestRegistry.h"

#include <QDir>
#include <QElapsedTimer>
#include <QScopeGuard>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <sys/stat.h>
#include <unistd.h>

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
    QStringList _held; // folders of the user's held open, released in cleanup

    SimulatedWindows& host() { return _platform->host(); }
    ChinaRouteSetJournal sets() const { return ChinaRouteSetJournal(_journal); }
    std::shared_ptr<Paths> paths() const { return std::make_shared<FixedPaths>(FixedPaths::under(_platform->root())); }
    QString rangesFile(const QString& gateway) const
    {
        return _folder->filePath(ChinaRouteSetJournal::rangesFileName(gateway));
    }
    // How an earlier version recorded a set: without its ranges.
    void recordAsAnEarlierVersion(const QString& gateway, const QStringList& list)
    {
        const Json set{{"gateway", gateway.toStdString()}, {"metric", 10}, {"count", list.size()},
                       {"listSha256", ChinaRouteSetJournal::listSha256(list).toStdString()}};
        QVERIFY(_journal->record(ChinaRouteSetJournal::kind, Json{{"sets", Json::array({set})}}));
    }

    // Sets the first recorded set's count and ranges hash, as a program that rewrote its
    // ranges file would.
    void matchTheEntryTo(const QStringList& ranges)
    {
        QVERIFY(_journal->update(ChinaRouteSetJournal::kind, [&](std::optional<Json> current) -> std::optional<Json> {
            Json entry = *current;
            entry["sets"][0]["count"] = ranges.size();
            entry["sets"][0]["rangesSha256"] = ChinaRouteSetJournal::listSha256(ranges).toStdString();
            return entry;
        }));
    }
    QStringList _logged;
    RestoreJournal::Kind replayHandlers()
    {
        host().clearCommands();
        return ChinaRouteSetJournal::handlers(_platform->hostPointer(), paths(), _journal,
                                              [this](const QString& line) { _logged << line; });
    }
    void addOurRoutes(const QStringList& cidrs)
    {
        for (const QString& cidr : cidrs)
            host().routes() << SimRoute{cidr.section('/', 0, 0), ChinaIpRoutes::cidrToNetmask(cidr.section('/', 1).toInt()),
                                        "192.168.1.1", 12, ChinaIpRoutes::routeMetric, false};
    }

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
        _logged.clear();
    }

    void cleanup()
    {
        for (const QString& folder : std::exchange(_held, {}))
            SimulatedWindows::holdWithoutDeleteSharing(folder, false);
        QCOMPARE(host().unknownCommands(), QStringList());
        host().clearFaults();
        host().routes() = _before.routes;
    }

    void recordingsMergeAndStaySmall()
    {
        QStringList wholeList;
        for (int i = 0; i < 8000; ++i)
            wholeList << QStringLiteral("36.%1.%2.0/24").arg(i / 250).arg(i % 250);
        QCOMPARE(sets().record("192.168.1.1", 10, wholeList, wholeList), std::optional<QStringList>(wholeList));
        QVERIFY(QFileInfo(_journal->filePath()).size() < 512);
        QCOMPARE(ChinaRouteSetJournal::readRanges(rangesFile("192.168.1.1")), std::optional<QStringList>(wholeList));
        // Left by a failed replay on another network: a new connect adds, never replaces.
        sets().record("10.0.0.1", 10, routeSetList, routeSetList);
        const QStringList another{"58.0.0.0/24", "36.0.1.0/24"};
        QCOMPARE(sets().record("192.168.1.1", 10, another, another), std::optional<QStringList>(wholeList + QStringList{"58.0.0.0/24"}));
        const std::optional<ChinaRouteSetJournal::Set> here = sets().recorded("192.168.1.1");
        QVERIFY(here && here->count == 8001);
        QVERIFY(here->listSha256.isEmpty()); // two lists: neither alone names the set
        QCOMPARE(sets().recordedRanges("192.168.1.1"), std::optional<QStringList>(wholeList + QStringList{"58.0.0.0/24"}));
        const std::optional<ChinaRouteSetJournal::Set> there = sets().recorded("10.0.0.1");
        QVERIFY(there && there->count == 3 && there->listSha256 == ChinaRouteSetJournal::listSha256(routeSetList));
        sets().forget("192.168.1.1");
        QVERIFY(!sets().recorded("192.168.1.1"));
        QVERIFY(!QFile::exists(rangesFile("192.168.1.1")));
        QVERIFY(QFile::exists(rangesFile("10.0.0.1")));
        sets().forget("10.0.0.1");
        QVERIFY(!_journal->entry(ChinaRouteSetJournal::kind));
        QCOMPARE(QDir(_folder->path()).entryList(QDir::Files | QDir::Hidden), QStringList());
    }

    // An elevated client's ranges lie in its journal's folder, with the same rights; a file
    // there that the user could change is not the client's record any more.
    void anElevatedClientsRangesAreItsAloneOrNotTaken()
    {
        _journal = std::make_shared<RestoreJournal>(RestoreJournal::ofClient(_folder->path(), true, [](const QString&) {}));
        QCOMPARE(sets().record("192.168.1.1", 10, routeSetList, routeSetList), std::optional<QStringList>(routeSetList));
        const QString file = _folder->filePath("restore/" + ChinaRouteSetJournal::rangesFileName("192.168.1.1"));
        QVERIFY(QFileInfo(file).isFile());
        QVERIFY(!QFileInfo::exists(rangesFile("192.168.1.1")));
        QVERIFY(!SimulatedWindows::userCanChange(file));
        QCOMPARE(sets().recordedRanges("192.168.1.1"), std::optional<QStringList>(routeSetList));

        QVERIFY(SimulatedWindows::loosenRights(file));
        {
            QFile planted(file);
            QVERIFY(planted.open(QIODevice::Append));
            planted.write("\n10.20.0.0/16");
        }
        QCOMPARE(sets().recordedRanges("192.168.1.1"), std::nullopt);
        const std::optional<QStringList> widened = sets().record("192.168.1.1", 10, {"58.0.0.0/24"}, {"58.0.0.0/24"});
        QVERIFY(widened && !widened->contains("10.20.0.0/16"));
        QVERIFY(sets().recorded("192.168.1.1")); // the journal itself stays the client's
        QVERIFY(!SimulatedWindows::userCanChange(_folder->filePath("restore")));
        QVERIFY(!SimulatedWindows::userCanChange(file));
        sets().forget("192.168.1.1");
        QVERIFY(!QFileInfo::exists(file));
    }

    // A set recorded while a program of the user held the journal's folder name lies at a
    // fresh name with its ranges file: the next start removes the routes to every range of
    // that file, those a changed list dropped included, and the file goes.
    void aSetRecordedAtAFreshNameIsRemovedByTheRangesBesideIt()
    {
        if (const QString reason = SimulatedWindows::userSkipReason(); !reason.isEmpty())
            QSKIP(qPrintable(reason));
        const QString held = _folder->filePath("restore");
        QVERIFY(SimulatedWindows::plantUserFolder(held));
        QVERIFY(SimulatedWindows::holdWithoutDeleteSharing(held, true));
        _held << held;
        _journal = std::make_shared<RestoreJournal>(RestoreJournal::ofClient(_folder->path(), true, {}));
        addOurRoutes(routeSetList);
        QVERIFY(sets().record("192.168.1.1", 10, routeSetList, routeSetList));
        const QString ranges =
            QFileInfo(_journal->filePath()).absolutePath() + "/" + ChinaRouteSetJournal::rangesFileName("192.168.1.1");
        QVERIFY2(QFileInfo(ranges).isFile() && !ranges.startsWith(held + "/"), qPrintable(ranges));
        writeList({"36.0.0.0/24", "58.0.0.0/24"}); // a later version's list

        RestoreJournal::forgetThisProcess(); // the next start
        _journal = std::make_shared<RestoreJournal>(RestoreJournal::ofClient(_folder->path(), true, {}));
        runTask(_journal->replay({replayHandlers()}));
        QVERIFY2(host().snapshot() == _before, qPrintable(host().snapshot().diff(_before)));
        QVERIFY(!QFileInfo::exists(ranges));
    }

    // The same list as an earlier version's set: the widened set holds that list too.
    void anEarlierVersionsSetOfTheSameListIsWidenedWithThatList()
    {
        recordAsAnEarlierVersion("192.168.1.1", routeSetList);
        QCOMPARE(sets().record("192.168.1.1", 10, {"58.0.0.0/24"}, routeSetList),
                 std::optional<QStringList>(routeSetList + QStringList{"58.0.0.0/24"}));
    }

    // What cannot be kept beside the journal is not recorded, so no route of it may go in.
    void aSetWhoseRangesCannotBeWrittenIsNotRecorded()
    {
        // The journal's folder swapped for a link: the ranges are never written through it.
        const QString folder = _folder->path();
        QVERIFY(QFile::rename(folder, folder + ".kept"));
        QVERIFY(QFile::link(folder + ".kept", folder));
        const auto restore = qScopeGuard([folder] {
            QFile::remove(folder);
            QFile::rename(folder + ".kept", folder);
        });
        QString problem;
        QVERIFY(!sets().record("192.168.1.1", 10, routeSetList, routeSetList, &problem));
        QVERIFY2(problem.contains("could not be written"), qPrintable(problem));
        QVERIFY(!_journal->entry(ChinaRouteSetJournal::kind));
    }

    void theRangesFileIsReadWithinItsBounds_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("link");
        QTest::addColumn<std::optional<QStringList>>("ranges");
        QTest::newRow("malformed lines passed over") << QByteArray(" 36.0.0.0/24 \r\n36.0.1.0/33\nnot a range\n\n1.2.3.4\n36.0.2.0/24")
                                                    << false << std::optional<QStringList>({"36.0.0.0/24", "36.0.2.0/24"});
        QTest::newRow("above the bound") << QByteArray(ChinaRouteSetJournal::maximumRangesBytes + 1, '\n') << false
                                         << std::optional<QStringList>();
        QTest::newRow("at the bound") << QByteArray(ChinaRouteSetJournal::maximumRangesBytes, '\n') << false
                                      << std::optional<QStringList>(QStringList());
        QTest::newRow("a link") << QByteArray("36.0.0.0/24") << true << std::optional<QStringList>();
    }
    void theRangesFileIsReadWithinItsBounds()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, link);
        QFETCH(std::optional<QStringList>, ranges);
        const QString target = _folder->filePath(link ? "elsewhere.txt" : ChinaRouteSetJournal::rangesFileName("192.168.1.1"));
        EngineTestAssets::writeFile(target, bytes);
        if (link)
            QVERIFY(QFile::link(target, rangesFile("192.168.1.1")));
        QCOMPARE(ChinaRouteSetJournal::readRanges(rangesFile("192.168.1.1")), ranges);
    }

    // The ranges file lies where the user can write: a FIFO put at its name, even between
    // the judgement and the read, never holds up the event loop. A plain file and a FIFO take
    // the name in turn while another thread reads; each read ends at once.
    void aFifoAtTheRangesFileNeverBlocks()
    {
        const QString name = rangesFile("192.168.1.1");
        const QByteArray plain = QFile::encodeName(_folder->filePath("plain"));
        const QByteArray fifo = QFile::encodeName(_folder->filePath("fifo"));
        const QByteArray named = QFile::encodeName(name);
        EngineTestAssets::writeFile(_folder->filePath("plain"), "36.0.0.0/24\n");
        QCOMPARE(::mkfifo(fifo.constData(), 0600), 0);
        std::atomic<int> reads{0};
        const qint64 bound = TestBounds::allowMs(3000);
        const auto readAll = [&] {
            for (int i = 0; i < 300; ++i) {
                ChinaRouteSetJournal::readRanges(name);
                ++reads;
            }
        };
        const auto swapInTurn = [&] {
            ::rename(plain.constData(), named.constData());
            ::rename(named.constData(), plain.constData());
            ::rename(fifo.constData(), named.constData());
            ::rename(named.constData(), fifo.constData());
        };
        const bool endedInTime = FifoAct::endsWithoutAWriter(readAll, {fifo, named}, bound, swapInTurn);
        QVERIFY2(endedInTime, qPrintable(QStringLiteral("%1 reads in %2 ms").arg(reads.load()).arg(bound)));
        ::unlink(fifo.constData());
    }

    void theReplayRemovesTheSet_data()
    {
        QTest::addColumn<bool>("earlierVersion"); // the entry holds no ranges
        QTest::addColumn<bool>("listChanged");
        QTest::addColumn<bool>("powerShellFails");
        QTest::addColumn<int>("routeDeletes");
        QTest::addColumn<bool>("gone");
        QTest::newRow("by its ranges, in one command") << false << false << false << 0 << true;
        QTest::newRow("by its ranges after the list changed") << false << true << false << 0 << true;
        QTest::newRow("PowerShell fails: each of its ranges") << false << false << true << 3 << true;
        QTest::newRow("PowerShell fails after the list changed: each of its ranges") << false << true << true << 3 << true;
        QTest::newRow("an earlier version's set, in one command") << true << false << false << 0 << true;
        QTest::newRow("an earlier version's set, PowerShell fails: each range of the list") << true << false << true << 3 << true;
        QTest::newRow("an earlier version's set, PowerShell fails and the bundle holds another list")
            << true << true << true << 0 << false;
    }
    void theReplayRemovesTheSet()
    {
        QFETCH(bool, earlierVersion);
        QFETCH(bool, listChanged);
        QFETCH(bool, powerShellFails);
        QFETCH(int, routeDeletes);
        QFETCH(bool, gone);
        const SimRoute ownRoute{"36.0.9.0", "255.255.255.0", "192.168.1.1", 12, 5, false}; // the user's
        host().routes() << ownRoute;
        const SimNetworkSnapshot withOwnRoute = host().snapshot();
        for (const QString& cidr : routeSetList)
            host().routes() << SimRoute{cidr.section('/', 0, 0), "255.255.255.0", "192.168.1.1", 12, 10, false};
        if (earlierVersion)
            recordAsAnEarlierVersion("192.168.1.1", routeSetList);
        else
            QVERIFY(sets().record("192.168.1.1", 10, routeSetList, routeSetList));
        if (listChanged)
            writeList({"36.0.0.0/24", "58.0.0.0/24"});
        if (powerShellFails)
            host().addFault(QRegularExpression("^powershell .*Remove-NetRoute"), {.exitCode = 1});

        host().clearCommands();
        QStringList logged;
        const RestoreJournal::Kind replay = ChinaRouteSetJournal::handlers(
            _platform->hostPointer(), paths(), _journal, [&logged](const QString& line) { logged << line; });
        QCOMPARE(runTask(replay.replay(*_journal->entry(replay.name))), gone);
        QCOMPARE(host().countOf("route delete"), routeDeletes);
        QVERIFY(host().hasRoute(ownRoute.destination, ownRoute.mask, ownRoute.gateway));
        QCOMPARE(logged.filter("are not known (an earlier version recorded the set without them)").size(), earlierVersion ? 1 : 0);
        if (gone) {
            QVERIFY2(host().snapshot() == withOwnRoute, qPrintable(host().snapshot().diff(withOwnRoute)));
            QVERIFY(!_journal->entry(ChinaRouteSetJournal::kind));
            QVERIFY(!QFile::exists(rangesFile("192.168.1.1")));
        } else {
            QCOMPARE(host().routesTo("36.0.1.0").size(), 1);
            QVERIFY(_journal->entry(ChinaRouteSetJournal::kind));
        }
    }

    // A range planted in the file is deleted range by range only through the gateway with
    // metric 10: the user's own metric-5 route to it stays, whether the entry was made to match
    // the planted file or not (then the file is not taken, and the bundle's list, the one
    // recorded, stands in).
    void aPlantedRangeLeavesTheUsersRoute_data()
    {
        QTest::addColumn<bool>("entryMatched");
        QTest::newRow("planted in the file alone") << false;
        QTest::newRow("planted with the entry made to match") << true;
    }
    void aPlantedRangeLeavesTheUsersRoute()
    {
        QFETCH(bool, entryMatched);
        const SimRoute usersRoute{"10.20.0.0", "255.255.0.0", "192.168.1.1", 12, 5, false};
        host().routes() << usersRoute;
        const SimNetworkSnapshot withUsersRoute = host().snapshot();
        addOurRoutes(routeSetList);
        QVERIFY(sets().record("192.168.1.1", 10, routeSetList, routeSetList));
        const QStringList planted = routeSetList + QStringList{"10.20.0.0/16"};
        EngineTestAssets::writeFile(rangesFile("192.168.1.1"), planted.join("\n").toUtf8());
        if (entryMatched)
            matchTheEntryTo(planted);
        host().addFault(QRegularExpression("^powershell .*Remove-NetRoute"), {.exitCode = 1});
        const RestoreJournal::Kind replay = replayHandlers();
        QVERIFY(runTask(replay.replay(*_journal->entry(replay.name))));
        QVERIFY(!host().wasRun("route delete 10.20.0.0"));
        QCOMPARE(host().countOf("route delete"), 3);
        QVERIFY2(host().snapshot() == withUsersRoute, qPrintable(host().snapshot().diff(withUsersRoute)));
        QCOMPARE(_logged.filter("does not match its entry").size(), entryMatched ? 0 : 1);
    }

    // A ranges file that differs from its entry in count or hash, or holds more bytes than its
    // count of CIDRs can, is not taken: the bulk removal goes by the ranges known now, and
    // nothing is deleted range by range unless the bundle's list is still the recorded one.
    void aRangesFileThatDoesNotMatchItsEntryIsNotTaken_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("problem");
        QTest::newRow("a range changed") << QByteArray("36.0.0.0/24\n36.0.1.0/24\n58.0.0.0/24") << "does not match its entry";
        QTest::newRow("a range more") << QByteArray("36.0.0.0/24\n36.0.1.0/24\n36.0.2.0/24\n58.0.0.0/24")
                                     << "does not match its entry";
        QTest::newRow("a range fewer") << QByteArray("36.0.0.0/24\n36.0.1.0/24") << "does not match its entry";
        QTest::newRow("padded past its count") << QByteArray("36.0.0.0/24\n36.0.1.0/24\n36.0.2.0/24\n") + QByteArray(100000, ' ')
                                              << "larger than 57 bytes";
    }
    void aRangesFileThatDoesNotMatchItsEntryIsNotTaken()
    {
        QFETCH(QByteArray, file);
        QFETCH(QString, problem);
        addOurRoutes({"58.0.0.0/24"});
        QVERIFY(sets().record("192.168.1.1", 10, routeSetList, routeSetList));
        EngineTestAssets::writeFile(rangesFile("192.168.1.1"), file);
        QString why;
        QCOMPARE(sets().recordedRanges("192.168.1.1", &why), std::optional<QStringList>());
        QVERIFY2(why.contains(problem), qPrintable(why));
        writeList({"59.0.0.0/24"});
        host().addFault(QRegularExpression("^powershell .*Remove-NetRoute"), {.exitCode = 1});
        const RestoreJournal::Kind replay = replayHandlers();
        QVERIFY(!runTask(replay.replay(*_journal->entry(replay.name))));
        QCOMPARE(host().countOf("route delete"), 0);
        QVERIFY(host().hasRoute("58.0.0.0", "255.255.255.0", "192.168.1.1"));
        QCOMPARE(_logged.filter(problem).size(), 1);
    }

    // 500,000 ranges in a file made to match its entry, the bulk removal failing: the replay
    // reads the file once and deletes only what the table lists through the gateway with
    // metric 10, so its time does not grow with the file beyond reading it.
    void halfAMillionRangesCostABoundedTime()
    {
        QStringList planted;
        for (int i = 0; i < 500000; ++i)
            planted << QStringLiteral("%1.%2.%3.0/24").arg(1 + (i >> 16)).arg((i >> 8) & 255).arg(i & 255);
        planted << routeSetList << "10.20.0.0/16";
        const SimRoute usersRoute{"10.20.0.0", "255.255.0.0", "192.168.1.1", 12, 5, false};
        host().routes() << usersRoute;
        const SimNetworkSnapshot withUsersRoute = host().snapshot();
        addOurRoutes(routeSetList);
        QVERIFY(sets().record("192.168.1.1", 10, routeSetList, routeSetList));
        EngineTestAssets::writeFile(rangesFile("192.168.1.1"), planted.join("\n").toUtf8());
        matchTheEntryTo(planted);
        host().addFault(QRegularExpression("^powershell .*Remove-NetRoute"), {.exitCode = 1});
        const RestoreJournal::Kind replay = replayHandlers();
        QElapsedTimer clock;
        clock.start();
        QVERIFY(runTask(replay.replay(*_journal->entry(replay.name))));
        QVERIFY2(clock.elapsed() < TestBounds::allowMs(3000), qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(host().countOf("route delete"), 3);
        QVERIFY2(host().snapshot() == withUsersRoute, qPrintable(host().snapshot().diff(withUsersRoute)));
    }

    // An entry of many planted sets costs at most maximumSets bulk removals; a set of another
    // metric than the client's is not one of ours.
    void manyPlantedSetsCostABoundedNumberOfRemovals()
    {
        Json list = Json::array();
        list.push_back(Json{{"gateway", "192.168.1.1"}, {"metric", 5}, {"count", 0}, {"listSha256", ""}});
        for (int i = 0; i < 1000; ++i)
            list.push_back(Json{{"gateway", QStringLiteral("10.0.%1.%2").arg(i / 250).arg(i % 250 + 1).toStdString()},
                                {"metric", 10}, {"count", 0}, {"listSha256", ""}});
        QVERIFY(_journal->record(ChinaRouteSetJournal::kind, Json{{"sets", list}}));
        const RestoreJournal::Kind replay = replayHandlers();
        runTask(replay.replay(*_journal->entry(replay.name)));
        QCOMPARE(host().countOf("powershell"), 2 * int(ChinaRouteSetJournal::maximumSets)); // a removal and its count each
        QVERIFY(!host().commandLines().join("\n").contains("192.168.1.1"));
        const qsizetype leftAlone = 1 + 1000 - ChinaRouteSetJournal::maximumSets;
        QCOMPARE(_logged.filter(QStringLiteral("%1 recorded China route sets left alone").arg(leftAlone)).size(), 1);
    }

    // A set gone from the routes leaves the entry; one that is not stays with its ranges.
    void aSetThatStaysKeepsItsRangesBesideTheOneThatWent()
    {
        for (const QString& cidr : routeSetList) {
            host().routes() << SimRoute{cidr.section('/', 0, 0), "255.255.255.0", "192.168.1.1", 12, 10, false};
            host().routes() << SimRoute{cidr.section('/', 0, 0), "255.255.255.0", "10.0.0.1", 12, 10, false};
        }
        QVERIFY(sets().record("192.168.1.1", 10, routeSetList, routeSetList));
        QVERIFY(sets().record("10.0.0.1", 10, routeSetList, routeSetList));
        host().addFault(QRegularExpression("^powershell .*10\\.0\\.0\\.1.*Remove-NetRoute"), {.exitCode = 1});
        host().addFault(QRegularExpression("^route delete .* 10\\.0\\.0\\.1"), {.exitCode = 1});
        const RestoreJournal::Kind replay =
            ChinaRouteSetJournal::handlers(_platform->hostPointer(), paths(), _journal, [](const QString&) {});
        QVERIFY(!runTask(replay.replay(*_journal->entry(replay.name))));
        QVERIFY(!sets().recorded("192.168.1.1"));
        QVERIFY(!QFile::exists(rangesFile("192.168.1.1")));
        QCOMPARE(sets().recordedRanges("10.0.0.1"), std::optional<QStringList>(routeSetList));
    }
};

QV_REGISTER_TEST(ChinaRouteSetJournalTest)
#include "ChinaRouteSetJournalTest.moc"
