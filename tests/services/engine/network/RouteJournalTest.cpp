// The journal's routes and engine processes: what is recorded merges, the replay undoes
// exactly what is recorded, and what it could not undo stays for the next start.
#include "services/engine/network/EngineProcessJournal.h"
#include "services/engine/network/ChinaIpRoutes.h"
#include "services/engine/network/RouteJournal.h"
#include "support/TestCoro.h"
#include "support/TestRegistry.h"
#include "support/windows/SimulatedProcessIdentities.h"
#include "support/windows/SimulatedWindows.h"

#include "support/TestBounds.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

namespace {
const QString routeJournalTestKind = QString::fromLatin1(RouteJournal::chinaRoutesKind);
} // namespace

class RouteJournalTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> _folder;
    std::shared_ptr<SimulatedWindows> _host;
    std::shared_ptr<RestoreJournal> _journal;
    mutable QStringList _logged;

    SimulatedWindows& host() { return *_host; }
    RouteJournal routes() const { return RouteJournal(_journal); }
    bool replay(const RestoreJournal::Kind& kind) { return runTask(kind.replay(*_journal->entry(kind.name))); }
    // The China ranges the client names in these tests.
    static QStringList named()
    {
        return {"1.0.0.0/8", "14.0.0.0/8", "36.96.0.0/12", "203.0.113.10/32", "10.20.0.1/32", "10.30.0.1/32", "10.40.0.1/32"};
    }
    RestoreJournal::Kind handlersOf(const QString& kind) const
    {
        return RouteJournal::handlers(kind, _host, _journal, [this](const QString& line) { _logged << line; }, {}, named());
    }
    RestoreJournal::Kind routeHandlers() const { return handlersOf(routeJournalTestKind); }
    std::shared_ptr<ProcessIdentities> identities() const { return std::make_shared<SimulatedProcessIdentities>(_host); }
    EngineProcessJournal processes() const { return EngineProcessJournal(_journal, {}, identities()); }
    // The client's own executables, real files: the engines in the engine folder, the helper in
    // the program's folder.
    QString engineFolder() const { return _folder->filePath("Quorvia/xray_bin"); }
    QString engineImage() const { return engineFolder() + "/xray.exe"; }
    QString helperImage() const { return _folder->filePath("Program/split_tunnel_divert.exe"); }
    QStringList ownImages() const
    {
        return {engineImage(), engineFolder() + "/hysteria.exe", engineFolder() + "/tun2socks.exe", helperImage()};
    }
    static void writeFile(const QString& path)
    {
        QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("MZ");
    }
    RestoreJournal::Kind processHandlers() const
    {
        return EngineProcessJournal::handlers(_host, [this](const QString& line) { _logged << line; }, ownImages(), {},
                                              identities());
    }
    // One of the client's own children running from image, started as the client starts it.
    qint64 startOwn(const QString& image)
    {
        const qint64 pid = host().addProcess(QFileInfo(image).fileName());
        host().process(pid)->executablePath = image;
        host().process(pid)->imageFile = SimulatedWindows::imageFileAt(image);
        return pid;
    }
    // A line as a program of the user could plant it: the process's id, start time and file.
    void plantLine(qint64 pid, const QString& image)
    {
        const SimProcess* process = host().process(pid);
        Json line{{"pid", pid}, {"image", JsonUtil::toStd(image)}, {"started", process->startTime}};
        if (process->imageFile)
            line["file"] = JsonUtil::toStd(process->imageFile->text());
        QVERIFY(_journal->record(QString::fromLatin1(EngineProcessJournal::kind), Json{{"processes", Json::array({line})}}));
    }

private slots:
    void init()
    {
        _folder = std::make_unique<QTemporaryDir>();
        _host = std::make_shared<SimulatedWindows>();
        _journal = std::make_shared<RestoreJournal>(_folder->filePath(RestoreJournal::fileName), [](const QString&) {});
        _logged.clear();
        for (const QString& image : ownImages())
            writeFile(image);
    }
    void cleanup() { QCOMPARE(host().unknownCommands(), QStringList()); }

    void recordingsMergeAndForgettingTakesOnlyThoseRoutes()
    {
        routes().record(routeJournalTestKind, "192.168.1.1", {"1.0.0.0/8", "14.0.0.0/8"});
        // Left from a failed replay on another network: a new connect adds, never replaces.
        routes().record(routeJournalTestKind, "10.0.0.1", {"1.0.0.0/8"});
        routes().record(routeJournalTestKind, "192.168.1.1", {"14.0.0.0/8", "36.96.0.0/12"});
        QCOMPARE(RouteJournal::destinationsIn(*_journal->entry(routeJournalTestKind), "192.168.1.1"),
                 (QStringList{"1.0.0.0/8", "14.0.0.0/8", "36.96.0.0/12"}));
        routes().forget(routeJournalTestKind, "192.168.1.1", {"1.0.0.0/8", "14.0.0.0/8", "36.96.0.0/12"});
        QCOMPARE(RouteJournal::destinationsIn(*_journal->entry(routeJournalTestKind)), QStringList{"1.0.0.0/8"});
        routes().forgetGateway(routeJournalTestKind, "10.0.0.1");
        QVERIFY(!_journal->entry(routeJournalTestKind));
    }

    void theReplayDeletesExactlyTheRecordedRoutes()
    {
        host().routes() << SimRoute{"1.0.0.0", "255.0.0.0", "192.168.1.1", 12, 10}
                        << SimRoute{"1.0.0.0", "255.0.0.0", "192.168.1.254", 12, 10} // the user's own
                        << SimRoute{"203.0.113.10", "255.255.255.255", "192.168.1.1", 12, 10};
        routes().record(routeJournalTestKind, "192.168.1.1", {"1.0.0.0/8", "203.0.113.10", "14.0.0.0/8"});
        QVERIFY(replay(routeHandlers()));
        QVERIFY(!host().hasRoute("1.0.0.0", "255.0.0.0", "192.168.1.1"));
        QVERIFY(!host().hasRoute("203.0.113.10", "255.255.255.255", "192.168.1.1"));
        QVERIFY(host().hasRoute("1.0.0.0", "255.0.0.0", "192.168.1.254"));
    }

    // A route counts as gone only once the table no longer lists it: a delete that fails, or
    // exits 0 and leaves the route (tried once more), keeps it; a table that does not answer
    // keeps every route.
    void routesThatCouldNotBeDeletedStayRecorded_data()
    {
        QTest::addColumn<QString>("faulty");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QStringList>("kept");
        QTest::newRow("delete refused") << "route delete 14.0.0.0" << 1 << QStringList{"14.0.0.0/8"};
        QTest::newRow("delete exits 0 without effect") << "route delete 14.0.0.0" << 0 << QStringList{"14.0.0.0/8"};
        QTest::newRow("the table does not answer") << "netsh interface ipv4 show route" << 1 << QStringList{"1.0.0.0/8", "14.0.0.0/8"};
    }
    void routesThatCouldNotBeDeletedStayRecorded()
    {
        QFETCH(QString, faulty);
        QFETCH(int, exitCode);
        QFETCH(QStringList, kept);
        host().routes() << SimRoute{"1.0.0.0", "255.0.0.0", "192.168.1.1", 12, 10}
                        << SimRoute{"14.0.0.0", "255.0.0.0", "192.168.1.1", 12, 10};
        routes().record(routeJournalTestKind, "192.168.1.1", {"1.0.0.0/8", "14.0.0.0/8"});
        host().addFault(faulty, {.exitCode = exitCode, .outputText = exitCode ? "The requested operation requires elevation." : ""});
        QVERIFY(!replay(routeHandlers()));
        QCOMPARE(RouteJournal::destinationsIn(*_journal->entry(routeJournalTestKind)), kept);
        if (faulty.startsWith("route delete"))
            QCOMPARE(host().countOf(faulty), 2); // once more after the read-back
        host().clearFaults();
        QVERIFY(replay(routeHandlers()));
        QVERIFY(!host().hasRoute("14.0.0.0", "255.0.0.0", "192.168.1.1"));
        QVERIFY(!host().hasRoute("1.0.0.0", "255.0.0.0", "192.168.1.1"));
    }

    // Programs of the user can write the journal: a recorded route is deleted only through its
    // recorded gateway and with the metric the client gives its kind, so the user's own route
    // to the same destination with another metric, another gateway's, or a route recorded
    // without a gateway stays.
    void aRouteOfAnotherMetricOrGatewayStays_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("ourMetric");
        QTest::addColumn<int>("userMetric");
        QTest::newRow("China routes, the user's metric 5") << QString::fromLatin1(RouteJournal::chinaRoutesKind) << 10 << 5;
        QTest::newRow("China DNS routes, the user's metric 10") << QString::fromLatin1(RouteJournal::chinaDnsRoutesKind) << 5 << 10;
        QTest::newRow("the server route, the user's metric 10") << QString::fromLatin1(RouteJournal::serverRouteKind) << 1 << 10;
    }
    void aRouteOfAnotherMetricOrGatewayStays()
    {
        QFETCH(QString, kind);
        QFETCH(int, ourMetric);
        QFETCH(int, userMetric);
        QCOMPARE(RouteJournal::metricOf(kind), ourMetric);
        const QString host32 = QStringLiteral("255.255.255.255");
        host().routes() << SimRoute{"10.20.0.1", host32, "192.168.1.1", 12, userMetric}    // the user's
                        << SimRoute{"10.30.0.1", host32, "192.168.1.254", 12, ourMetric}   // another gateway's
                        << SimRoute{"10.40.0.1", host32, "192.168.1.1", 12, ourMetric};    // ours
        const QList<SimRoute> before = host().routes();
        routes().record(kind, "192.168.1.1", {"10.20.0.1", "10.30.0.1/32", "10.40.0.1"});
        routes().record(kind, "", {"10.30.0.1/32"});
        QVERIFY(replay(handlersOf(kind)));
        QVERIFY(host().hasRoute("10.20.0.1", host32, "192.168.1.1"));
        QVERIFY(host().hasRoute("10.30.0.1", host32, "192.168.1.254"));
        QVERIFY(!host().hasRoute("10.40.0.1", host32, "192.168.1.1"));
        QCOMPARE(host().countOf("route delete"), 1);
        QCOMPARE(host().routes().size(), before.size() - 1);
        QCOMPARE(_logged.filter("2 recorded routes of " + kind + " left alone").size(), 1);
    }

    // A China route is the client's only to a range it names: the user's own route via the
    // physical gateway with metric 10 to another range stays, though the entry names it.
    void aChinaRouteToARangeTheClientDoesNotNameStays()
    {
        const SimRoute users{"198.18.0.0", "255.254.0.0", "192.168.1.1", 12, 10};
        host().routes() << users << SimRoute{"1.0.0.0", "255.0.0.0", "192.168.1.1", 12, 10};
        routes().record(routeJournalTestKind, "192.168.1.1", {"198.18.0.0/15", "1.0.0.0/8"});
        QVERIFY(replay(routeHandlers()));
        QVERIFY(host().routes().contains(users));
        QVERIFY(!host().hasRoute("1.0.0.0", "255.0.0.0", "192.168.1.1"));
        QVERIFY(!host().wasRun("route delete 198.18.0.0"));
        QCOMPARE(_logged.filter("1 recorded routes of " + routeJournalTestKind + " left alone: to ranges this client does not name")
                     .size(), 1);
    }

    // The server's and the China DNS routes are host routes, the half-default routes the two
    // halves via the tunnel's own gateway: a planted route of another shape through the
    // recorded gateway with the kind's metric (another VPN's, the user's) is no route of ours.
    void aRouteOfAShapeTheClientNeverGivesItsKindStays_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("gateway");
        QTest::addColumn<QString>("theirs"); // planted: CIDR
        QTest::addColumn<QString>("ours");   // the kind's own shape, deleted beside it
        const QString server = QString::fromLatin1(RouteJournal::serverRouteKind);
        const QString dns = QString::fromLatin1(RouteJournal::chinaDnsRoutesKind);
        const QString tun = QString::fromLatin1(RouteJournal::tunRoutesKind);
        QTest::newRow("the server route, a network") << server << "192.168.1.1" << "10.20.0.0/16" << "203.0.113.10/32";
        QTest::newRow("a China DNS route, a network") << dns << "192.168.1.1" << "58.0.0.0/24" << "114.114.114.114/32";
        QTest::newRow("a half-default route via another gateway") << tun << "10.9.0.1" << "0.0.0.0/1" << QString();
        QTest::newRow("a default route via the tunnel's gateway") << tun << "10.8.0.1" << "0.0.0.0/0" << "128.0.0.0/1";
    }
    void aRouteOfAShapeTheClientNeverGivesItsKindStays()
    {
        QFETCH(QString, kind);
        QFETCH(QString, gateway);
        QFETCH(QString, theirs);
        QFETCH(QString, ours);
        const int metric = RouteJournal::metricOf(kind);
        auto routeOf = [&](const QString& cidr) {
            const int prefix = cidr.section('/', 1).toInt();
            return SimRoute{cidr.section('/', 0, 0), ChinaIpRoutes::cidrToNetmask(prefix), gateway, 12, metric};
        };
        host().routes() << routeOf(theirs);
        QStringList recorded{theirs};
        if (!ours.isEmpty()) {
            host().routes() << routeOf(ours);
            recorded << ours;
        }
        if (kind == QLatin1String(RouteJournal::tunRoutesKind))
            routes().recordOnAdapter(kind, gateway, {12, host().adapterByIndex(12)->guid}, recorded);
        else
            routes().record(kind, gateway, recorded);
        QVERIFY(replay(handlersOf(kind)));
        QVERIFY(host().routes().contains(routeOf(theirs)));
        if (!ours.isEmpty())
            QVERIFY(!host().routes().contains(routeOf(ours)));
        QCOMPARE(host().countOf("route delete"), ours.isEmpty() ? 0 : 1);
        QCOMPARE(_logged.filter("1 recorded routes of " + kind + " left alone: the client adds none of that shape").size(), 1);
    }

    // The tunnel's half-default routes are ours only on the adapter the client made, known by
    // its index and GUID: the same routes of another VPN on its own adapter stay, whatever the
    // entry says, and so do routes recorded without the adapter.
    void theTunnelsRoutesGoOnlyOnTheAdapterTheClientMade_data()
    {
        QTest::addColumn<QString>("recorded");
        QTest::addColumn<bool>("oursGo");
        QTest::addColumn<bool>("entryKept");
        QTest::newRow("on our adapter, another VPN's on its own") << "our adapter" << true << false;
        QTest::newRow("recorded without the adapter (an older entry)") << "no adapter" << false << false;
        QTest::newRow("our adapter gone, its index now another VPN's") << "index taken" << false << false;
        QTest::newRow("the adapters cannot be listed") << "unlisted" << false << true;
    }
    void theTunnelsRoutesGoOnlyOnTheAdapterTheClientMade()
    {
        QFETCH(QString, recorded);
        QFETCH(bool, oursGo);
        QFETCH(bool, entryKept);
        const QString kind = QString::fromLatin1(RouteJournal::tunRoutesKind);
        const SimAdapter ours = host().addAdapter({.name = "Quorvia-tun", .kind = SimAdapterKind::Tunnel,
                                                   .ipv4Address = "10.8.0.2", .ipv4Mask = "255.255.255.0", .dhcp = false});
        host().addAdapter({.name = "OtherVpn", .kind = SimAdapterKind::Tunnel, .ipv4Address = "10.8.0.3",
                           .ipv4Mask = "255.255.255.0", .dhcp = false});
        const RouteJournal::Adapter adapter{ours.index, ours.guid};
        if (recorded == "index taken") {
            host().removeAdapter("Quorvia-tun");
            host().adapter("OtherVpn")->index = ours.index; // Windows gave the index to the adapter made later
        }
        const SimAdapter theirs = *host().adapter("OtherVpn");
        const QList<int> indexes = recorded == "index taken" ? QList<int>{theirs.index} : QList<int>{ours.index, theirs.index};
        for (const int index : indexes)
            for (const QString& half : {QStringLiteral("0.0.0.0"), QStringLiteral("128.0.0.0")})
                host().routes() << SimRoute{half, "128.0.0.0", "10.8.0.1", index, 1};
        const QStringList halves{"0.0.0.0/1", "128.0.0.0/1"};
        if (recorded == "no adapter")
            routes().record(kind, "10.8.0.1", halves);
        else
            routes().recordOnAdapter(kind, "10.8.0.1", adapter, halves);
        if (recorded == "unlisted")
            host().addFault(QRegularExpression("^powershell .*Get-NetAdapter"), {.exitCode = 1});
        const bool done = replay(handlersOf(kind));
        QCOMPARE(done, !entryKept);
        const auto onIndex = [&](int index) {
            return std::count_if(host().routes().cbegin(), host().routes().cend(),
                                 [index](const SimRoute& r) { return r.gateway == "10.8.0.1" && r.interfaceIndex == index; });
        };
        QCOMPARE(onIndex(theirs.index), qsizetype(2));
        if (recorded != "index taken")
            QCOMPARE(onIndex(ours.index), qsizetype(oursGo ? 0 : 2));
        for (const QString& line : host().commandLines().filter("route delete"))
            QVERIFY2(line.endsWith(QStringLiteral(" IF %1").arg(ours.index)), qPrintable(line));
    }

    // A planted entry of many routes costs one pass over it and deletes no more than the
    // table lists of ours, whether the table answers or not.
    void manyPlantedRoutesCostABoundedTime_data()
    {
        QTest::addColumn<bool>("tableAnswers");
        QTest::newRow("the table answers") << true;
        QTest::newRow("the table does not answer") << false;
    }
    void manyPlantedRoutesCostABoundedTime()
    {
        QFETCH(bool, tableAnswers);
        host().routes() << SimRoute{"10.20.0.0", "255.255.0.0", "192.168.1.1", 12, 5}   // the user's
                        << SimRoute{"1.0.0.0", "255.0.0.0", "192.168.1.1", 12, 10};   // ours
        QStringList planted;
        // As many as the journal's file holds.
        for (int i = 0; i < 30000; ++i)
            planted << QStringLiteral("%1.%2.%3.0/24").arg(20 + i / 65536).arg((i / 256) % 256).arg(i % 256);
        planted << "10.20.0.0/16" << "1.0.0.0/8";
        QVERIFY(routes().record(routeJournalTestKind, "192.168.1.1", planted));
        if (!tableAnswers)
            host().addFault("netsh interface ipv4 show route", {.exitCode = 1});
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(replay(routeHandlers()), tableAnswers);
        QVERIFY2(clock.elapsed() < TestBounds::allowMs(3000), qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(host().countOf("route delete"), tableAnswers ? 1 : 0);
        QVERIFY(host().hasRoute("10.20.0.0", "255.255.0.0", "192.168.1.1"));
        QCOMPARE(host().hasRoute("1.0.0.0", "255.0.0.0", "192.168.1.1"), !tableAnswers);
        // Kept for the next start: the one route to a range the client names, none of the others.
        if (!tableAnswers)
            QCOMPARE(RouteJournal::destinationsIn(*_journal->entry(routeJournalTestKind)), QStringList{"1.0.0.0/8"});
    }

    // Texts longer than any address are no route of ours: skipped, never run.
    void overlongTextsAreSkipped()
    {
        const QString overlong(100000, QLatin1Char('1'));
        routes().record(routeJournalTestKind, "192.168.1.1", {overlong, "203.0.113.10"});
        routes().record(routeJournalTestKind, overlong, {"1.0.0.0/8"});
        QCOMPARE(RouteJournal::destinationsIn(*_journal->entry(routeJournalTestKind)), QStringList{"203.0.113.10"});
        replay(routeHandlers());
        for (const QString& line : host().commandLines())
            QVERIFY(line.size() < 200);
    }

    // A recorded child is ended only while it runs the very file the client extracted (the one
    // the line recorded, still in the engine folder), started when recorded, in this client's
    // session as its user; and then that process alone, never what it started.
    void theReplayEndsOnlyTheRecordedProcessItself_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("ended");
        QTest::newRow("our engine under its id") << "none" << true;
        QTest::newRow("the line's path in another case") << "path upper case" << true;
        QTest::newRow("the id now runs another file") << "runs another file" << false;
        QTest::newRow("the engine replaced in its folder since") << "file replaced" << false;
        QTest::newRow("the id now belongs to a process started later") << "started later" << false;
        QTest::newRow("another session") << "another session" << false;
        QTest::newRow("another user") << "another user" << false;
        QTest::newRow("a line without an id") << "id 0" << false;
        QTest::newRow("a line without a start time") << "no start time" << false;
        QTest::newRow("an older version's line, without the file") << "no file" << false;
    }
    void theReplayEndsOnlyTheRecordedProcessItself()
    {
        QFETCH(QString, change);
        QFETCH(bool, ended);
        const qint64 pid = startOwn(engineImage());
        const qint64 child = host().addProcess("conhost.exe", {}, pid);
        processes().record(pid, engineImage());
        SimProcess& running = *host().process(pid);
        if (change == "runs another file") {
            writeFile(_folder->filePath("Tools/xray.exe"));
            running.imageFile = SimulatedWindows::imageFileAt(_folder->filePath("Tools/xray.exe"));
        } else if (change == "file replaced") {
            writeFile(engineImage() + ".new"); // made while the old one is there: another file
            QVERIFY(QFile::remove(engineImage()) && QFile::rename(engineImage() + ".new", engineImage()));
            running.imageFile = SimulatedWindows::imageFileAt(engineImage());
        } else if (change == "started later") {
            running.startTime += 10'000'000;
        } else if (change == "another session") {
            running.session = 2;
        } else if (change == "another user") {
            running.user = "S-1-5-21-1004336348-1177238915-682003330-1002";
        }
        if (change == "path upper case" || change == "id 0" || change == "no start time" || change == "no file")
            _journal->update(QString::fromLatin1(EngineProcessJournal::kind), [&](std::optional<Json> current) -> std::optional<Json> {
                Json line = (*current)["processes"][0];
                if (change == "path upper case")
                    line["image"] = JsonUtil::toStd(engineImage().toUpper());
                if (change == "id 0")
                    line["pid"] = 0;
                if (change == "no start time")
                    line.erase("started");
                if (change == "no file")
                    line.erase("file");
                return Json{{"processes", Json::array({line})}};
            });
        QVERIFY2(replay(processHandlers()), qPrintable(host().commandLines().join("\n")));
        QCOMPARE(host().process(pid) == nullptr, ended);
        QVERIFY(host().process(child));
        QCOMPARE(host().commandLines().filter("taskkill"),
                 ended ? QStringList{QStringLiteral("taskkill /PID %1 /F").arg(pid)} : QStringList());
        if (!ended)
            QCOMPARE(_logged.filter(QStringLiteral("PID %1 left alone").arg(change == "id 0" ? 0 : pid)).size(), 1);
    }

    // A link (a junction on Windows) at the engine folder to another program's folder: a line
    // naming our engine there, with the id, start time and file of that program's running
    // engine, which anyone can read, ends nothing.
    void aLinkAtTheEngineFolderMakesNoOtherEngineOurs()
    {
        const QString vendor = _folder->filePath("OtherVendor/bin");
        writeFile(vendor + "/xray.exe");
        QVERIFY(QDir(engineFolder()).removeRecursively());
        QVERIFY(QFile::link(vendor, engineFolder()));
        const qint64 theirs = host().addAnotherProgramsProcess("xray.exe", vendor + "/xray.exe");
        const qint64 theirChild = host().addProcess("conhost.exe", {}, theirs);
        QVERIFY(host().process(theirs)->imageFile);
        plantLine(theirs, engineImage());
        QVERIFY(replay(processHandlers()));
        QVERIFY(host().process(theirs) && host().process(theirChild));
        QVERIFY2(!host().wasRun("taskkill"), qPrintable(host().commandLines().join("\n")));
        QCOMPARE(_logged.filter(QStringLiteral("PID %1 left alone: the client's own file cannot be looked at").arg(theirs)).size(), 1);
    }

    // Another signed-in user runs this program: its split-tunnel helper runs the very file in
    // the program's folder. A line naming it ends nothing.
    void anotherUsersHelperIsNotEnded()
    {
        const qint64 theirs = startOwn(helperImage());
        host().process(theirs)->session = 2;
        host().process(theirs)->user = "S-1-5-21-1004336348-1177238915-682003330-1002";
        plantLine(theirs, helperImage());
        QVERIFY(replay(processHandlers()));
        QVERIFY(host().process(theirs));
        QVERIFY2(!host().wasRun("taskkill"), qPrintable(host().commandLines().join("\n")));
        QCOMPARE(_logged.filter("it runs in another session or as another user").size(), 1);
    }

    // The journal can be written by any program of the user: a line naming another program's
    // process, with the id and start time anyone can read, ends nothing.
    void aLineNamingAnotherProgramEndsNothing_data()
    {
        QTest::addColumn<QString>("image"); // under the test's folder
        QTest::newRow("another program") << "Program Files/Guard/guard.exe";
        QTest::newRow("an engine's name in another folder") << "Tools/xray_bin/xray.exe";
        QTest::newRow("the engine folder's name elsewhere") << "Other/xray_bin/xray.exe";
        QTest::newRow("our folder by way of a parent") << "Quorvia/xray_bin/../guard.exe";
    }
    void aLineNamingAnotherProgramEndsNothing()
    {
        QFETCH(QString, image);
        const QString path = _folder->filePath(image);
        writeFile(QDir::cleanPath(path));
        const qint64 pid = host().addAnotherProgramsProcess(QFileInfo(path).fileName(), QDir::cleanPath(path));
        plantLine(pid, path);
        QVERIFY(replay(processHandlers()));
        QVERIFY(host().process(pid));
        QVERIFY2(!host().wasRun("taskkill"), qPrintable(host().commandLines().join("\n")));
        QCOMPARE(_logged.filter("name no executable of this client").size(), 1);
    }

    // Planted lines cost a comparison of text each and at most maximumLines looks at a
    // process: our own child among 100,000 of them is still ended, and nothing else.
    void manyPlantedLinesCostABoundedTime()
    {
        const QString guardPath = _folder->filePath("Guard/guard.exe");
        writeFile(guardPath);
        const qint64 guard = host().addAnotherProgramsProcess("guard.exe", guardPath);
        const qint64 own = startOwn(engineImage());
        processes().record(own, engineImage());
        const Json ownLine = (*_journal->entry(EngineProcessJournal::kind))["processes"][0];
        Json lines = Json::array();
        for (int i = 0; i < 100000; ++i)
            lines.push_back(Json{{"pid", guard}, {"image", JsonUtil::toStd(guardPath)},
                                 {"started", host().process(guard)->startTime},
                                 {"file", JsonUtil::toStd(host().process(guard)->imageFile->text())}});
        lines.push_back(ownLine);
        // Ours by their image, long gone: the last lies past the bound.
        for (qsizetype i = 0; i < EngineProcessJournal::maximumLines; ++i)
            lines.push_back(Json{{"pid", 900000 + i}, {"image", JsonUtil::toStd(engineImage())}, {"started", 1},
                                 {"file", ownLine["file"]}});
        const RestoreJournal::Kind handlers = processHandlers();
        QElapsedTimer clock;
        clock.start();
        // Straight to the replay: the journal file itself is bounded in size by its loader.
        QVERIFY(runTask(handlers.replay(Json{{"processes", lines}})));
        QVERIFY2(clock.elapsed() < TestBounds::allowMs(3000), qPrintable(QString::number(clock.elapsed())));
        QVERIFY(host().process(guard));
        QVERIFY(!host().process(own));
        QCOMPARE(host().countOf("taskkill"), 1);
        QCOMPARE(_logged.filter("100001 recorded processes left alone").size(), 1);
    }

    void processesThatCouldNotBeEndedStayRecorded()
    {
        const qint64 pid = startOwn(engineImage());
        processes().record(pid, engineImage());
        host().addFault("taskkill", {.exitCode = 1, .errorText = "ERROR: Access is denied."});
        QVERIFY(!replay(processHandlers()));
        QVERIFY(host().process(pid));
        QVERIFY(_journal->entry(EngineProcessJournal::kind));
        host().clearFaults();
        QVERIFY(replay(processHandlers()));
        QVERIFY(!host().process(pid));
    }
};

QV_REGISTER_TEST(RouteJournalTest)
#include "RouteJournalTest.moc"
