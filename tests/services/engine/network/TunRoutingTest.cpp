/*
 * Drives TunRouting and RoutingRestore against one simulated Windows host and compares its route
 * table, commands and log with what a connect and a disconnect should leave. A connect adds the
 * server route and then the two half-default routes; the restore is handed the server route and
 * the adapter from TunRouting and takes the routes out again. Where a test attaches a
 * RestoreJournal, it records what was added, so that a later start can clean up after a crash.
 * init() takes the reference snapshot before tun2socks.exe starts, so the tunnel adapter is not in
 * it.
 */
#include "services/engine/network/RestoreJournal.h"
#include "services/engine/network/RoutingRestore.h"
#include "services/engine/network/TunRouting.h"
#include "support/TestCoro.h"
#include "support/TestRegistry.h"
#include "support/windows/SimulatedWindows.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

// The split routes and the server route, and the restore that takes them out again.
class TunRoutingTest : public QObject
{
    Q_OBJECT

    std::shared_ptr<SimulatedWindows> _host;
    // Both _routing and _restore log here, so a line found in it may come from either.
    QStringList _lines;
    std::unique_ptr<TunRouting> _routing;
    std::unique_ptr<RoutingRestore> _restore;
    SimNetworkSnapshot _before;

    SimulatedWindows& host() { return *_host; }
    bool logged(const QString& line) const { return _lines.contains(line); }
    // Sets the address by hand because no interface setup runs in these tests. It puts the adapter
    // in the same /24 as the tunnel gateway 10.8.0.1.
    void startTun2socks()
    {
        host().addProcess("tun2socks.exe");
        SimAdapter& tun = *host().adapter("Quorvia-tun");
        tun.ipv4Address = "10.8.0.2";
        tun.ipv4Mask = "255.255.255.0";
    }
    // Identifies the tunnel adapter for the tests that call restore() without a configure() before
    // it.
    RouteJournal::Adapter tunAdapter()
    {
        const SimAdapter& tun = *host().adapter("Quorvia-tun");
        return {tun.index, tun.guid};
    }

    // Whether the configuration threw.
    bool configure()
    {
        // Reduces the exception to false; a test that needs the reason looks for it in the log.
        try {
            runTask(_routing->configure("vpn.example.test", QStringLiteral("192.168.1.1")));
            return true;
        } catch (const std::exception&) {
            return false;
        }
    }

private slots:
    void init()
    {
        _host = std::make_shared<SimulatedWindows>();
        _lines.clear();
        auto log = [this](const QString& line) { _lines << line; };
        _routing = std::make_unique<TunRouting>(_host, log);
        _restore = std::make_unique<RoutingRestore>(_host, log);
        RoutingRestore::Timings timings;
        // Bounds how long a hanging command can hold up a restore. The number of default route
        // attempts stays at its default of 3, which the log lines checked below include.
        timings.command = 300ms;
        timings.settle = timings.retryPause = 5ms;
        _restore->setTimings(timings);
        _before = host().snapshot();
        startTun2socks();
    }

    void cleanup() { QCOMPARE(host().unknownCommands(), QStringList()); }

    void defaults()
    {
        const TunRouting::Timings routing;
        QCOMPARE(routing.serverRouteAdd, 2000ms);
        QCOMPARE(routing.oldRouteDelete, 2000ms);
        QCOMPARE(routing.routeAdd, 3000ms);
        QCOMPARE(routing.dnsFlush, 5000ms);
        const RoutingRestore::Timings restore;
        QCOMPARE(restore.command, 8000ms);
        QCOMPARE(restore.settle, 500ms);
        QCOMPARE(restore.defaultRouteAttempts, 3);
        QCOMPARE(restore.retryPause, 300ms);
        QCOMPARE(restore.dnsFlush, 5000ms);
    }

    // Another VPN's half-default routes, of the same shape and gateway as ours but on its own
    // adapter, are not ours: neither the connect nor the restore touches them.
    void theRoadAndItsRestore_data()
    {
        QTest::addColumn<bool>("anotherVpn");
        QTest::newRow("alone") << false;
        QTest::newRow("another VPN's half-default routes on its own adapter") << true;
    }
    void theRoadAndItsRestore()
    {
        QFETCH(bool, anotherVpn);
        if (anotherVpn) { // up before tun2socks: the snapshots include its routes
            // Ending the process takes its adapter away too, so the other VPN can be set up on a
            // host without ours.
            host().terminate(host().processesNamed("tun2socks.exe").first().pid);
            const SimAdapter& theirs = host().addAdapter({.name = "OtherVpn", .kind = SimAdapterKind::Tunnel,
                                                          .ipv4Address = "10.8.0.3", .ipv4Mask = "255.255.255.0", .dhcp = false});
            for (const QString& half : {QStringLiteral("0.0.0.0"), QStringLiteral("128.0.0.0")})
                host().routes() << SimRoute{half, "128.0.0.0", "10.8.0.1", theirs.index, 1};
            // Replaces the snapshot from init(), which lacks the other VPN. It must be taken
            // before tun2socks.exe starts again, because the test compares it with the host after
            // that process has ended.
            _before = host().snapshot();
            startTun2socks();
        }
        QTemporaryDir folder;
        const auto journal = std::make_shared<RestoreJournal>(folder.filePath(RestoreJournal::fileName), [](const QString&) {});
        // Both sides share one journal: what the connect records, the restore must clear, as the
        // last check of this test shows.
        _routing->setJournal(journal);
        _restore->setJournal(journal);
        const int ourIndex = host().adapter("Quorvia-tun")->index;
        const auto onIndex = [this](int index) {
            return std::count_if(host().routes().cbegin(), host().routes().cend(),
                                 [index](const SimRoute& r) { return r.gateway == "10.8.0.1" && r.interfaceIndex == index; });
        };
        // Unlike _before, this includes the tunnel adapter, so it shows whether the restore itself
        // removed the routes while the adapter was still there.
        const SimNetworkSnapshot beforeConnect = host().snapshot();
        // Added before the half-default routes, so that traffic to the server keeps using the
        // original gateway once they capture everything else.
        QVERIFY(runTask(_routing->addServerRoute("203.0.113.10", "192.168.1.1")));
        QVERIFY(configure());
        QVERIFY(_routing->routingConfigured());
        QCOMPARE(onIndex(ourIndex), qsizetype(2));
        QVERIFY(logged("Routing configured - all traffic goes through VPN"));

        // From here on wasRun() sees only what the restore runs; a DNS flush during the connect
        // cannot satisfy the check below.
        host().clearCommands();
        // takeServerRoute() hands the route over and leaves none behind, so serverRoute() is empty
        // afterwards and a second restore would not get it again.
        runTask(_restore->restore(QStringLiteral("192.168.1.1"), _routing->takeServerRoute(), _routing->adapter()));
        // Gone by the restore itself, not with the adapter.
        QVERIFY2(host().snapshot() == beforeConnect, qPrintable(host().snapshot().diff(beforeConnect)));
        host().terminate(host().processesNamed("tun2socks.exe").first().pid);
        QVERIFY2(host().snapshot() == _before, qPrintable(host().snapshot().diff(_before)));
        QVERIFY(host().wasRun("route delete 203.0.113.10"));
        QVERIFY(logged("Default route already exists"));
        QVERIFY(host().wasRun("ipconfig /flushdns"));
        QCOMPARE(_routing->serverRoute(), std::nullopt);
        QCOMPARE(journal->entry(RouteJournal::tunRoutesKind), std::nullopt);
    }

    void onlyAnAddressTheConnectAddedIsRecorded()
    {
        QVERIFY(!runTask(_routing->addServerRoute("vpn.example.test", "192.168.1.1")));
        QVERIFY(logged("Skipping the VPN server route: vpn.example.test is not an IPv4 address"));
        QVERIFY(!host().wasRun("route add"));
        host().routes() << SimRoute{"203.0.113.10", "255.255.255.255", "192.168.1.1", 12, 1, false};
        // With false returned and no server route kept, a later restore has nothing to delete, and
        // the route that was there before survives the session.
        QVERIFY(!runTask(_routing->addServerRoute("203.0.113.10", "192.168.1.1"))); // there before: not ours
        QCOMPARE(_routing->serverRoute(), std::nullopt);
    }

    // The user's own host route to the server, there before the connect, with the route table
    // silent before the add and the client killed during it: the journal the crash leaves
    // cannot show the route was not there, so the next start leaves it and says so.
    void theUsersServerRouteStaysAfterACrashDuringAnAddWithTheTableSilent()
    {
        QTemporaryDir folder;
        const QString journalPath = folder.filePath(RestoreJournal::fileName);
        _routing->setJournal(std::make_shared<RestoreJournal>(journalPath, [](const QString&) {}));
        const SimRoute users{"203.0.113.10", "255.255.255.255", "192.168.1.1", 12, 1, false};
        host().routes() << users;
        // Silences only the look at the table before the add; later reads are answered again.
        host().addFault("route print 203.0.113.10", {.exitCode = 1, .times = 1});
        QByteArray leftByTheCrash;
        // Copies the journal while the add is running, which is the state a crash at that moment
        // would leave on disk. The hook refers to locals of this test, so it must not fire after
        // the test returns.
        host().onCommand(QRegularExpression("^route add 203\\.0\\.113\\.10 "), [&](SimulatedWindows&, const QString&) {
            QFile file(journalPath);
            if (file.open(QIODevice::ReadOnly))
                leftByTheCrash = file.readAll();
        });
        QVERIFY(!runTask(_routing->addServerRoute("203.0.113.10", "192.168.1.1")));
        // Not empty means that the record was written before the route was added. Written
        // afterwards, it would be missing after a crash in between.
        QVERIFY(!leftByTheCrash.isEmpty());
        {
            // The client did not really crash, so addServerRoute() ran on and may have changed the
            // journal. This puts the captured state back, and the inner block closes the file
            // before it is read again.
            QFile file(journalPath);
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(leftByTheCrash);
        }
        QStringList startLog;
        // A new object on the same path knows only what the file says, like a restarted client.
        const auto nextStart = std::make_shared<RestoreJournal>(journalPath, [](const QString&) {});
        runTask(nextStart->replay({RouteJournal::handlers(RouteJournal::serverRouteKind, _host, nextStart,
                                                          [&startLog](const QString& line) { startLog << line; })}));
        QVERIFY(host().routes().contains(users));
        QVERIFY(!host().wasRun("route delete 203.0.113.10"));
        QCOMPARE(startLog.filter("left alone: the route table did not answer before their add").size(), 1);
    }

    void aMissingHalfRouteFailsTheConfiguration()
    {
        SimulatedWindows::CommandFault refused;
        refused.exitCode = 1;
        refused.outputText = "The route addition failed: The parameter is incorrect.\n";
        // Only the upper half is refused; the lower one can still be added, which leaves the
        // half-configured state checked at the end.
        host().addFault("route add 128.0.0.0", refused);
        QVERIFY(!configure());
        // After a refused add the route table is consulted, so the failure rests on the route
        // being absent and not just on the exit code.
        QVERIFY(host().wasRun("route print 128.0.0.0"));
        QVERIFY(logged("ERROR configuring routing: Route 128.0.0.0/1 via 10.8.0.1 is missing; traffic would bypass the tunnel"));
        // The other route may be in place: the restore is owed.
        QVERIFY(_routing->routingConfigured());
    }

    void anAddThatSaysAlreadyThereCounts()
    {
        SimulatedWindows::CommandFault there;
        there.exitCode = 1;
        there.outputText = QString::fromUtf8("路由添加失败: 对象已存在。\n");
        // The exit code is 1, as in the refused add of the previous test, yet the configuration
        // succeeds. The exit code alone therefore cannot decide, and the localized text has to be
        // recognised as well.
        host().addFault("route add 0.0.0.0", there);
        QVERIFY(configure());
    }

    void withoutAGatewayNothingIsRouted()
    {
        try {
            runTask(_routing->configure("vpn.example.test", std::nullopt));
            QFAIL("configured without a gateway");
        } catch (const std::exception& error) {
            QCOMPARE(QString::fromUtf8(error.what()), "No original gateway available");
        }
        // The gateway is checked before any command runs, so there is nothing to undo after this
        // failure.
        QVERIFY(host().commands().isEmpty());
    }

    void theRestorePutsBackAMissingDefaultRoute()
    {
        host().routes().removeIf([](const SimRoute& r) { return r.destination == "0.0.0.0" && r.mask == "0.0.0.0"; });
        runTask(_restore->restore(QStringLiteral("192.168.1.1"), std::nullopt, tunAdapter()));
        // The route is found missing, put back, and then seen by a further check, so one restore
        // logs all three lines.
        QVERIFY(logged("Default route missing, restoring (attempt 1/3)..."));
        QVERIFY(logged("Default gateway restored successfully"));
        QVERIFY(logged("Default route already exists"));
        QVERIFY(host().hasRoute("0.0.0.0", "0.0.0.0", "192.168.1.1"));
    }

    void aHangingRoutePrintStillEndsWithTheFlush()
    {
        SimulatedWindows::CommandFault hang;
        hang.hang = true;
        host().addFault("route print", hang);
        // The table can be read through route print or netsh, so both must hang to leave the
        // restore without an answer.
        host().addFault("netsh interface ipv4 show route", hang);
        runTask(_restore->restore(QStringLiteral("192.168.1.1"), std::nullopt, tunAdapter()));
        // Nothing of the split routes is deleted unread and both count as still there; then the
        // three checks of the default route.
        QVERIFY(!host().wasRun("route delete"));
        QCOMPARE(host().countOf("route print 0.0.0.0"), 3);
        QVERIFY(logged("Delete 0.0.0.0/1: still in place"));
        QVERIFY(logged("Delete 128.0.0.0/1: still in place"));
        QVERIFY(logged("Default route verification/restore error (attempt 3/3): timed out"));
        // Errors along the way are logged and not thrown, so the restore reaches its end and the
        // DNS flush even when no read of the table succeeds.
        QVERIFY(logged("Routing restoration complete"));
        QVERIFY(host().wasRun("ipconfig /flushdns"));
    }
};

QV_REGISTER_TEST(TunRoutingTest)
#include "TunRoutingTest.moc"
