/*
 * Runs the VPN controller through its public calls and through the events of a fake facade, with
 * waits cut to milliseconds, and checks what reaches the fakes. A case scripts the fakes, may
 * build a session and a server list, and then builds a controller that works on raw pointers to
 * them, so they have to outlive it. Facade events arrive through the event loop, so a case lets
 * the loop run before it checks their effect. Fakes are new for each case, while the fixture and
 * the record store serve the whole run.
 */
#include "BuildConfig.h"
#include "AuthProviderFixture.h"
#include "providers/servers/LastSelectedServerStore.h"
#include "providers/servers/ServerDisplay.h"
#include "providers/servers/ServerProvider.h"
#include "providers/servers/TcpPing.h"
#include "providers/vpn/TempVpnConnector.h"
#include "providers/vpn/VpnErrorTexts.h"
#include "providers/vpn/VpnProvider.h"
#include "storage/records/RecordStore.h"
#include "support/ConsoleCapture.h"
#include "support/FakeAccountSession.h"
#include "support/FakeAutoLogUpload.h"
#include "support/FakeTrafficMeter.h"
#include "support/FakeTunnelFacade.h"
#include "support/FakeUsageWatcher.h"
#include "support/LoopWaits.h"
#include "support/LoopbackHttpOrigin.h"
#include "support/TestBounds.h"
#include "support/TestPorts.h"
#include "support/TestRegistry.h"

#include <QDir>
#include <QElapsedTimer>
#include <QHash>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>

// The VPN controller over a scripted facade: connect and disconnect with their waits, the
// server choice by TCP ping, the status events, statistics, warm-up, the pre-login limit,
// reconnect cycles and the stored selection. Servers answer on loopback listeners; the
// warm-up sites are the fake backend's HTTPS origin and a port nothing listens on.
class VpnProviderTest : public QObject
{
    Q_OBJECT

    AuthProviderFixture _fixture;
    // Installed once in initTestCase and handed to each server list. Its server box is deleted
    // before each case, so a cached list does not reach the next one.
    std::unique_ptr<RecordStore> _store;
    // Replaced in init before each case, which sets the call counters the cases compare against
    // back to their start. Controllers get raw pointers to these five fakes, so no controller may
    // live on into the next init.
    std::unique_ptr<FakeTunnelFacade> _facade;
    std::unique_ptr<FakeAccountSession> _account;
    std::unique_ptr<FakeUsageWatcher> _usage;
    std::unique_ptr<FakeTrafficMeter> _meter;
    std::unique_ptr<FakeAutoLogUpload> _upload;
    // Keeps the ports of listeningPort() answering. A Server record holds just the number, so a
    // listener dropped early would turn its server into an unreachable one. cleanup() empties the
    // list.
    std::vector<std::unique_ptr<QTcpServer>> _listeners;

    // Cases build on these values and change the ones they measure. Some relations matter: the
    // cooldown of 600 ms ends before its wait limit of 2000 ms, so a plain reconnect waits the
    // cooldown out, and one warm-up request of 1500 ms fits into the cap of 2500 ms.
    static VpnProvider::Timings quick()
    {
        VpnProvider::Timings t;
        t.pendingOperationWait = 3000ms;
        t.connectGap = 200ms;
        t.busyWait = 150ms;
        t.cooldown = 600ms;
        t.cooldownWaitLimit = 2000ms;
        t.cooldownPoll = 20ms;
        // The two connect limits differ so that a timeout shows which one applied: 600 ms appears
        // as "0.6 seconds" in the error text and 300 ms as "0.3 seconds".
        t.signedInConnectTimeout = 600ms;
        t.preLoginConnectTimeout = 300ms;
        t.statusDeliveryBound = 2000ms;
        t.tcpPingTimeout = 500ms;
        t.postDisconnectIpDelay = 30ms;
        t.connectedIpDelay = 10ms;
        t.unknownIpRetry = 30ms;
        t.initialIpWatch = 500ms;
        t.serverRefreshBound = 800ms;
        t.statsInterval = 40ms;
        t.preLoginLimit = 400ms;
        t.connectHookDelay = 30ms;
        // The delay after a drop and the delay after an error differ. Cases that must see no
        // further reconnect wait for the one that belongs to the event they sent, so a new delay
        // here lengthens those waits by itself.
        t.reconnectAfterDisconnect = 30ms;
        t.reconnectAfterError = 40ms;
        t.errorSessionStopDelay = 10ms;
        t.warmup = {.firstRoundDelay = 20ms, .requestTimeout = 1500ms, .roundPause = 20ms, .cap = 2500ms};
        t.reconnect = {.beforeSecondAttempt = 10ms, .beforeThirdAttempt = 20ms};
        return t;
    }

    // Points the warm-up at the fake backend in place of the default sites, so that a connected
    // tunnel becomes warm without leaving the machine. A case that needs other sites overwrites
    // warmupSites afterwards.
    VpnProvider::Options options(VpnProvider::Timings timings = quick())
    {
        VpnProvider::Options o;
        o.timings = timings;
        o.warmupSites = {QUrl(_fixture.backend->origin(0) + "/generate_204")};
        return o;
    }

    // Hands out the current fakes as raw pointers. It has to be called after init(), since
    // pointers taken earlier would refer to fakes that init() has destroyed.
    VpnProviderServices services()
    {
        return {.facade = _facade.get(),
                .account = _account.get(),
                .usageWatcher = _usage.get(),
                .trafficMeter = _meter.get(),
                .logUpload = _upload.get()};
    }

    // Builds a controller and returns once its start-up has ended, so a case can read the restored
    // selection straight away. A case that holds the start-up back cannot use this helper, because
    // the wait would run into its 10 second limit and end the program.
    std::unique_ptr<VpnProvider> controller(ServerProvider* list = nullptr, AuthProvider* auth = nullptr,
                                            VpnProvider::Options o = {})
    {
        // Options made without options() still carry the default sites. They are swapped here for
        // the fake backend's address, while sites a case set itself stay as they are.
        if (o.warmupSites == ConnectionWarmup::defaultSites())
            o.warmupSites = options(o.timings).warmupSites;
        auto vpn = std::make_unique<VpnProvider>(list, services(), std::move(o));
        vpn->update(auth, nullptr);
        // qWaitFor runs the event loop, which the start-up needs in order to go on. The helpers
        // that return a value end with qFatal because QVERIFY leaves a function by a plain return,
        // which does not compile there. A failed precondition thus stops the whole program and not
        // just the case.
        if (!QTest::qWaitFor([&] { return vpn->isInitialized(); }, 10000))
            qFatal("the controller did not start");
        return vpn;
    }
    std::unique_ptr<VpnProvider> quickController(ServerProvider* list = nullptr, AuthProvider* auth = nullptr)
    {
        return controller(list, auth, options());
    }

    // Port 0 lets the system choose a free port, and since the listeners stay open, two calls give
    // two different ports. Nothing has to accept the connections: the system completes the TCP
    // handshake for a listening socket, which is enough for a ping.
    int listeningPort()
    {
        auto listener = std::make_unique<QTcpServer>();
        if (!listener->listen(QHostAddress::LocalHost, 0))
            qFatal("no loopback listener");
        const int port = listener->serverPort();
        _listeners.push_back(std::move(listener));
        return port;
    }

    // The UUID is derived from the id, so a case can work out the expected credential: server "9"
    // carries "uuid-secret-9". An empty country code makes a server for which a drop schedules no
    // reconnect.
    static Server server(const QString& id, int port, const QString& country = "JP")
    {
        return Server{.id = id,
                      .name = "Node " + id,
                      .countryCode = country,
                      .country = "Japan",
                      .host = "127.0.0.1",
                      .port = port,
                      .vpnType = QStringLiteral("vless"),
                      .vlessUuid = "uuid-secret-" + id};
    }

    // Puts the same servers into the backend's answer and into the cache, then starts a list on
    // them. With a session the list fetches the answer, without one it shows the cache, so a case
    // gets the servers it asked for either way. The returned list keeps working on the store, and
    // on auth if one was given.
    std::unique_ptr<ServerProvider> serverList(const QList<Server>& servers, AuthProvider* auth = nullptr)
    {
        Json list = Json::array();
        for (const Server& s : servers)
            list.push_back(s.toJson());
        _fixture.backend->setAnswer(FakeBackend::admin("/api/servers"), FakeBackend::Answer::json(Json{{"data", list}}));
        // Cached as well: a list state without a session shows its cache and fetches nothing.
        {
            auto box = _store->openBox<Server>(ServerProvider::boxName).box;
            if (!box || !box->replaceAll(std::vector<Server>(servers.begin(), servers.end())))
                qFatal("the server cache could not be written");
            // Closed again before the provider is created, which gets the same store and works
            // with the box itself.
            _store->closeBox(ServerProvider::boxName);
        }
        ServerProvider::Timings timings;
        // One hour, so that no periodic ping or refresh falls into a case and changes the list or
        // the selection behind its back. Cases refresh the list themselves.
        timings.pingInterval = Millis(3600000);
        timings.pendingInterval = Millis(3600000);
        timings.api.requestTimeout = 700ms;
        timings.api.pingTimeout = 300ms;
        auto provider = std::make_unique<ServerProvider>(timings, PreferenceOpeners::standard(), _store.get());
        if (auth)
            provider->update(auth);
        if (!runTask(provider->initCompleter().wait(Millis(20000))))
            qFatal("the server list did not start");
        // Compares the number of servers and not their ids. It catches a list that came up empty
        // or dropped a record, which would otherwise show up later as a puzzling choice of server.
        if (provider->servers().size() != servers.size())
            qFatal("the server list did not take the scripted servers");
        return provider;
    }

    // The session file has to be written before restored() reads it. The fake account keeps a user
    // of its own, apart from the AuthProvider, so both are set here. Auth providers made in other
    // ways leave _account->user to the case.
    std::unique_ptr<AuthProvider> signedIn()
    {
        AuthProviderFixture::storeSessionFile(AuthProviderFixture::protect(AuthProviderFixture::token));
        auto auth = AuthProviderFixture::restored();
        if (!auth->isAuthenticated())
            qFatal("no session was restored");
        _account->user = std::make_shared<User>(AuthProviderFixture::sampleUser());
        return auth;
    }

    // The same restore as in signedIn(), but with no session written first. It relies on init()
    // having reset the fixture, and on the case not having stored a session before the call.
    static std::unique_ptr<AuthProvider> signedOut() { return AuthProviderFixture::restored(); }

    // connect() reports no result, so success is read from the connection afterwards. A failing
    // QCOMPARE returns from this helper alone: the case is marked as failed but its next lines
    // still run.
    void connectTo(VpnProvider& vpn, const Server& target)
    {
        runTask(vpn.connect(target));
        QCOMPARE(vpn.connection().status(), VpnStatus::connected);
        QCOMPARE(vpn.connection().connectedServer()->id, target.id);
    }

    // An error the tunnel service reports on its own, once the controller has consumed the
    // flag that its last disconnect left (an error, then the disconnected event, then an error).
    void reportUnexpectedError()
    {
        _facade->emitStatus(VpnStatus::error);
        _facade->emitStatus(VpnStatus::disconnected);
        _facade->emitStatus(VpnStatus::error);
        QVERIFY(LoopWaits::postedEventsDelivered());
    }

    // An absent entry and an empty one both give an empty string, which is how a case sees that
    // nothing has been stored yet.
    static QString stored() { return AuthProviderFixture::prefs().getString(LastSelectedServerStore::key).value_or(QString()); }

    // One start of the client: the session and the selection earlier starts left behind, the
    // auth state restored, the server list, the controller.
    struct Start
    {
        // The order of the members matters. They are destroyed from the last to the first, so the
        // controller goes before the list and the session it points to.
        std::unique_ptr<AuthProvider> auth;
        std::unique_ptr<ServerProvider> list;
        std::unique_ptr<VpnProvider> vpn;
    };

    // The two accounts have different ids, "1001" and "1002", so that a selection made by one can
    // be told from a selection made by the other. Plan and group are set together, so the account
    // reads the same by either field.
    static User accountUser(bool premium)
    {
        User user = AuthProviderFixture::sampleUser(premium ? "1001" : "1002");
        user.subscriptionPlan = premium ? "premium" : "free";
        user.userGroup = premium ? "premium" : "free";
        return user;
    }

    // As the sandbox lists them: every load the same, two premium servers and two free ones
    // that the automatic choice takes (it leaves out Hysteria 2 servers).
    QList<Server> equalLoads()
    {
        QList<Server> servers;
        // By id: 2 and 6 are premium VLESS servers, 1 and 5 free VLESS servers, 3 a premium and 4
        // a free Hysteria 2 server. The automatic choice therefore draws from 1, 2, 5 and 6, and a
        // free account must end up on 1 or 5.
        const QStringList premiumIds{"2", "3", "6"};
        for (const QString id : {"1", "2", "3", "4", "5", "6"}) {
            Server listed = server(id, listeningPort());
            listed.isPremium = premiumIds.contains(id);
            listed.vpnType = id == "3" || id == "4" ? QStringLiteral("hysteria2") : QStringLiteral("vless");
            // 120 of 500 for each server, so the load gives none of them an advantage and the
            // seeded draw decides. Different numbers here would hide a mistake in the premium rule
            // behind the load.
            listed.activeConnections = 120;
            listed.maxConnections = 500;
            servers.append(listed);
        }
        return servers;
    }

    // The product's order: the list notifies once the controller is up, and its automatic choice
    // comes before the restore of the stored selection; without that notification (the list
    // already had its say) the stored selection is restored. The choice's draw is seeded.
    void startAs(Start& start, const std::optional<User>& user, const QList<Server>& servers, bool listNotifies, quint32 seed)
    {
        // The controller goes first, then the list, then the session. Assigning the new objects
        // straight away would destroy the old session while the old controller still points to it.
        start.vpn.reset();
        start.list.reset();
        start.auth.reset();
        // Seeded before the list and the controller exist, so that a draw made while they start is
        // repeatable as well. The stored selection is left alone here, and that is how one start
        // inherits from the one before it.
        ServerDisplay::seed(seed);
        if (user) {
            AuthProviderFixture::storeSessionFile(AuthProviderFixture::protect(AuthProviderFixture::token), *user);
            // The profile answer has to describe the same user as the session file, since the
            // accounts differ in plan and a profile fetched from the backend must not contradict
            // the stored one.
            _fixture.backend->setAnswer(AuthProviderFixture::profilePath(), FakeBackend::Answer::json(AuthProviderFixture::profileAnswer(*user)));
            _account->user = std::make_shared<User>(*user);
        } else {
            // The session is removed from all the places an earlier start may have filled: the
            // file, the token entry and the user entry. The fake account's user is not touched in
            // this branch, so a case that signs in later sets it itself.
            QFile::remove(AuthProviderFixture::sessionFile());
            AuthProviderFixture::prefs().remove(AuthProvider::tokenKey);
            AuthProviderFixture::prefs().remove(AuthProvider::userDataKey);
        }
        start.auth = AuthProviderFixture::restored();
        // Guards the premise of the start. If the session was restored wrongly, the premium checks
        // that follow would be made for the wrong account.
        QCOMPARE(start.auth->isAuthenticated(), user.has_value());
        start.list = serverList(servers, start.auth.get());
        start.vpn = quickController(start.list.get(), start.auth.get());
        // The refresh comes after the controller is up and makes the list notify it, which
        // triggers the automatic choice. When it is left out, the selection has to come from the
        // controller's own start-up.
        if (listNotifies)
            runTask(start.list->refreshServers(true));
        QVERIFY(LoopWaits::postedEventsDelivered());
        QVERIFY(start.vpn->selectedServer().has_value());
    }

private slots:
    // Runs once for the whole class. Setting the environment variable VPN_TEST_ECHO, to whatever
    // value, turns the console echo on for a closer look at a failing case.
    void initTestCase()
    {
        Console::setEcho(qEnvironmentVariableIsSet("VPN_TEST_ECHO"));
        _fixture.install();
        _store = AuthProviderFixture::installServerStore();
    }
    void init()
    {
        // The backend's answers, the cached list and the stored selection are cleared before the
        // fakes are made. A selection left behind would be restored by the next controller and
        // spoil the cases that expect none.
        _fixture.reset();
        _store->deleteBoxFromDisk(ServerProvider::boxName);
        AuthProviderFixture::prefs().remove(LastSelectedServerStore::key);
        _facade = std::make_unique<FakeTunnelFacade>();
        _account = std::make_unique<FakeAccountSession>();
        _usage = std::make_unique<FakeUsageWatcher>();
        _meter = std::make_unique<FakeTrafficMeter>();
        _upload = std::make_unique<FakeAutoLogUpload>();
    }
    void cleanup()
    {
        // A case that set holdConnect may leave a connect waiting inside the fake facade, also
        // when it failed halfway. It is ended here while the facade still exists, and the loop
        // then delivers what was posted before init() replaces the fakes.
        _facade->releaseConnect(false);
        QVERIFY(LoopWaits::postedEventsDelivered());
        _listeners.clear();
    }

    void defaultTimingsAreTheProductsOwn()
    {
        // A default Timings and not quick(). The other cases shorten the waits, so a default
        // changed by accident would go unnoticed without these comparisons. A deliberate change of
        // a default has to be made here too.
        const VpnProvider::Timings t;
        QCOMPARE(t.pendingOperationWait, 30000ms);
        QCOMPARE(t.connectGap, 2000ms);
        QCOMPARE(t.busyWait, 1500ms);
        QCOMPARE(t.cooldown, 5000ms);
        QCOMPARE(t.cooldownWaitLimit, 8000ms);
        QCOMPARE(t.signedInConnectTimeout, 180000ms);
        QCOMPARE(t.preLoginConnectTimeout, 60000ms);
        QCOMPARE(t.tcpPingTimeout, 3000ms);
        QCOMPARE(t.postDisconnectIpDelay, 3000ms);
        QCOMPARE(t.statsInterval, 2000ms);
        QCOMPARE(t.preLoginLimit, 120000ms);
        QCOMPARE(t.connectHookDelay, 5000ms);
        QCOMPARE(t.reconnectAfterDisconnect, 2000ms);
        QCOMPARE(t.reconnectAfterError, 3000ms);
        QCOMPARE(t.errorSessionStopDelay, 100ms);
        QCOMPARE(t.warmup.firstRoundDelay, 3000ms);
        QCOMPARE(t.warmup.requestTimeout, 6000ms);
        QCOMPARE(t.warmup.roundPause, 2000ms);
        QCOMPARE(t.warmup.cap, 30000ms);
        // The number of sites is pinned as well. The report that
        // warmupThatReachesNothingFailsTheTunnel expects speaks of 3 targets and 30 s, the same
        // figures as this count and the cap above.
        QCOMPARE(ConnectionWarmup::defaultSites().size(), 3);
        QCOMPARE(TempVpnConnector::Timings().reachTimeout, 4000ms);
        QCOMPARE(TempVpnConnector::BuiltInServers().port, 443);
    }

    // ---- connect and disconnect ----

    void duplicateConnectToTheConnectedServerIsIgnored()
    {
        int pings = 0;
        VpnProvider::Options o = options();
        // Wraps the real ping to count it. The first connect pings once, and a count that is still
        // 1 after the second shows that the duplicate ended before the ping and not just before
        // the facade.
        o.tcpPing = [&pings](QString host, int port) {
            ++pings;
            return TcpPing::measure(std::move(host), port, 500ms);
        };
        auto vpn = controller(nullptr, nullptr, std::move(o));
        const Server a = server("1", listeningPort());
        connectTo(*vpn, a);
        // The spy starts after the first connect, so its count covers the duplicate alone. Zero
        // means that listeners are not even told of a passing change.
        QSignalSpy changed(vpn.get(), &VpnProvider::changed);
        runTask(vpn->connect(a));
        QCOMPARE(_facade->connectCalls.size(), 1);
        QCOMPARE(_facade->disconnectCalls, 0);
        QCOMPARE(pings, 1);
        QCOMPARE(changed.count(), 0);
    }

    // Hysteria 2 runs over QUIC, which uses UDP, so a TCP ping says nothing about whether such a
    // server can be reached. The connect has to go to the facade without one.
    void hysteria2ServerIsNeverPinged()
    {
        int pings = 0;
        VpnProvider::Options o = options();
        o.tcpPing = [&pings](QString host, int port) {
            ++pings;
            return TcpPing::measure(std::move(host), port, 500ms);
        };
        auto vpn = controller(nullptr, nullptr, std::move(o));
        Server hysteria = server("1", TestPorts::reservePort()); // nothing listens: a ping would fail
        hysteria.vpnType = QStringLiteral("hysteria2");
        connectTo(*vpn, hysteria);
        QCOMPARE(pings, 0);
    }

    void signInClearsTheCooldown()
    {
        VpnProvider::Timings timings = quick();
        // The cooldown lasts a minute, far beyond the wait limit. If the sign-in did not end it,
        // the second connect would be held until that limit, and the check of the elapsed time at
        // the end would fail.
        timings.cooldown = 60000ms;
        timings.cooldownWaitLimit = TestBounds::allow(2000ms);
        auto auth = signedOut();
        auto vpn = controller(nullptr, auth.get(), options(timings));
        connectTo(*vpn, server("1", listeningPort()));
        runTask(vpn->disconnect());
        QVERIFY(vpn->isInCooldown());
        _fixture.backend->setAnswer(AuthProviderFixture::loginPath(),
                                    FakeBackend::Answer::json(AuthProviderFixture::loginAnswer()));
        // The controller follows the AuthProvider it was given through update(), so the login
        // alone is enough to end the cooldown. No call to the controller stands between the login
        // and the check.
        QVERIFY(runTask(auth->login("a+b@x.com", "pw")));
        QVERIFY(!vpn->isInCooldown());
        QElapsedTimer elapsed;
        elapsed.start();
        connectTo(*vpn, server("1", listeningPort()));
        QVERIFY(TestBounds::endedBefore(elapsed.elapsed(), timings.cooldownWaitLimit));
    }

    // Callers read the status as soon as connect returns: a tunnel the facade brought up is
    // connected by then, although its events travel asynchronously.
    void connectReturnsWithTheStatusOfATunnelThatCameUp()
    {
        auto vpn = quickController();
        const Server a = server("1", listeningPort());
        // Reads the status inside the coroutine, directly after connect() returns and before
        // control goes back to the event loop. Reading it after runTask() could pass merely
        // because the loop had delivered the facade's event in the meantime.
        const VpnStatus seen = runTask([](VpnProvider* p, Server s) -> QCoro::Task<VpnStatus> {
            co_await p->connect(s);
            co_return p->connection().status();
        }(vpn.get(), a));
        QCOMPARE(seen, VpnStatus::connected);
        QCOMPARE(vpn->connection().connectionStartTime().has_value(), true);
    }

    void switchingServersDisconnectsFirstAndGoesOnAtOnce()
    {
        VpnProvider::Timings timings = quick();
        timings.cooldown = TestBounds::allow(5000ms);
        // With the limit equal to the cooldown, a connect held back would need the whole time, so
        // finishing sooner proves that it was not held. The cooldown itself does run, as the check
        // near the end shows; it just does not apply to the connect that caused it.
        timings.cooldownWaitLimit = timings.cooldown; // a connect held by the cooldown waits for all of it
        auto vpn = controller(nullptr, nullptr, options(timings));
        const Server a = server("1", listeningPort());
        const Server b = server("2", listeningPort());
        connectTo(*vpn, a);
        QElapsedTimer elapsed;
        elapsed.start();
        connectTo(*vpn, b);
        QVERIFY2(TestBounds::endedBefore(elapsed.elapsed(), timings.cooldown),
                 "the cooldown of the switch held the new connect back");
        QCOMPARE(_facade->disconnectCalls, 1);
        QCOMPARE(_facade->connectCalls.size(), 2);
        QCOMPARE(_facade->connectCalls.at(1).server.id, QStringLiteral("2"));
        QVERIFY(vpn->isInCooldown());
        QCOMPARE(vpn->selectedServer()->id, QStringLiteral("2"));
    }

    void connectKeepsTheGapAfterTheLastAttempt()
    {
        // Without a server list there is no alternative to turn to, so the unreachable target ends
        // in an error. The clock starts before that attempt, so at least the 200 ms of connectGap
        // must have passed by the end, from whichever moment of the attempt the gap is counted.
        auto vpn = quickController();
        QElapsedTimer elapsed;
        elapsed.start();
        runTask(vpn->connect(server("1", TestPorts::reservePort()))); // nothing listens: fails at once
        QCOMPARE(vpn->connection().status(), VpnStatus::error);
        connectTo(*vpn, server("2", listeningPort()));
        QVERIFY2(elapsed.elapsed() >= TestBounds::earliest(quick().connectGap), qPrintable(QString::number(elapsed.elapsed())));
    }

    // The columns are milliseconds, and the shorter of the two has to decide. In the first row the
    // connect waits for the cooldown's 600 ms, in the second it gives up waiting after 500 ms and
    // goes on although the cooldown has not run out.
    void connectDuringTheCooldownWaitsForItsEnd_data()
    {
        QTest::addColumn<int>("cooldown");
        QTest::addColumn<int>("waitLimit");
        // The later of the two lies beyond what a loaded machine adds to the earlier.
        QTest::newRow("cooldown ends first") << 600 << TestBounds::allowMs(3000);
        QTest::newRow("wait limit ends first") << TestBounds::allowMs(5000) << 500;
    }
    void connectDuringTheCooldownWaitsForItsEnd()
    {
        QFETCH(int, cooldown);
        QFETCH(int, waitLimit);
        VpnProvider::Timings timings = quick();
        timings.cooldown = Millis(cooldown);
        timings.cooldownWaitLimit = Millis(waitLimit);
        auto vpn = controller(nullptr, nullptr, options(timings));
        const Server a = server("1", listeningPort());
        connectTo(*vpn, a);
        runTask(vpn->disconnect());
        QVERIFY(vpn->isInCooldown());
        QElapsedTimer elapsed;
        elapsed.start();
        connectTo(*vpn, a);
        const int expected = std::min(cooldown, waitLimit);
        QVERIFY2(elapsed.elapsed() >= TestBounds::earliest(Millis(expected)), qPrintable(QString::number(elapsed.elapsed())));
        // The upper bound is the longer of the two times. Together with the lower bound it shows
        // which one ended the wait: a connect that waited for the other would take at least this
        // long.
        QVERIFY2(TestBounds::endedBefore(elapsed.elapsed(), Millis(std::max(cooldown, waitLimit))),
                 qPrintable(QString::number(elapsed.elapsed())));
        // Holds in both rows. In the second the cooldown still had time left when the wait limit
        // passed, so going ahead with the connect has to end the cooldown as well.
        QVERIFY(!vpn->isInCooldown());
    }

    // The columns hold the ping times of servers 2 and 3 in milliseconds, with -1 for no answer.
    // With 80 and 80 the earlier server 2 stays, with 80 and 79 server 3 is strictly faster, and
    // with -1 and 90 a comparison of plain numbers would wrongly prefer server 2.
    void alternativeServerIsTheFastestEarlierOnTies_data()
    {
        QTest::addColumn<int>("second");
        QTest::addColumn<int>("third");
        QTest::addColumn<QString>("chosen");
        QTest::newRow("equal times: the earlier") << 80 << 80 << "2";
        QTest::newRow("strictly faster later one") << 80 << 79 << "3";
        QTest::newRow("unreachable one skipped") << -1 << 90 << "3";
    }
    void alternativeServerIsTheFastestEarlierOnTies()
    {
        QFETCH(int, second);
        QFETCH(int, third);
        QFETCH(QString, chosen);
        // Servers 4 and 5 would answer in 1 ms and win if they were pinged. The first is left out
        // for its type, whose capital letter also checks that case does not matter, the second
        // because it has no UUID to connect with.
        Server hysteria = server("4", 7004);
        hysteria.vpnType = QStringLiteral("Hysteria2");
        Server noUuid = server("5", 7005);
        noUuid.vlessUuid = QString();
        auto list = serverList({server("1", 7001), server("2", 7002), server("3", 7003), hysteria, noUuid});
        // Server 1, the one asked for, is given -1, and this is what starts the search for an
        // alternative. A port that is missing from the table counts as unreachable too.
        const QHash<int, int> times{{7001, -1}, {7002, second}, {7003, third}, {7004, 1}, {7005, 1}};
        QList<int> pinged;
        VpnProvider::Options o = options();
        // The port is recorded when the ping is requested. The time is passed to the inner
        // coroutine as an argument and so is copied into its frame, where it stays valid however
        // late the task is awaited.
        o.tcpPing = [&](QString, int port) -> QCoro::Task<int> {
            pinged.append(port);
            return [](int ms) -> QCoro::Task<int> { co_return ms; }(times.value(port, -1));
        };
        auto vpn = controller(list.get(), nullptr, std::move(o));
        runTask(vpn->connect(server("1", 7001)));
        QCOMPARE(vpn->connection().status(), VpnStatus::connected);
        QCOMPARE(vpn->connection().connectedServer()->id, chosen);
        // The server asked for is pinged first and not a second time during the search. The others
        // follow in list order, without 4 and 5.
        QCOMPARE(pinged, (QList<int>{7001, 7002, 7003}));
        QCOMPARE(_facade->connectCalls.size(), 1);
        QCOMPARE(_facade->connectCalls.at(0).server.id, chosen);
        QCOMPARE(vpn->selectedServer()->id, chosen);
        // The stored selection follows the server that was really used and not the one asked for.
        // The next start thus begins with a server that answered.
        QCOMPARE(LastSelectedServerStore::decode(stored(), PlatformContext::current().dataProtector.get())->id, chosen);
    }

    // The ping decides before the tunnel is touched. As the facade was not asked to connect, there
    // is nothing to take down, so no disconnect may be sent either; a connect that failed inside
    // the facade does send one.
    void noReachableServerStopsBeforeTheFacade()
    {
        auto list = serverList({server("1", TestPorts::reservePort()), server("2", TestPorts::reservePort()),
                                server("3", TestPorts::reservePort())});
        auto vpn = quickController(list.get());
        runTask(vpn->connect(list->servers().at(0)));
        QCOMPARE(vpn->connection().status(), VpnStatus::error);
        QCOMPARE(vpn->errorMessage(), VpnErrorTexts::noReachableServer());
        QVERIFY(_facade->connectCalls.isEmpty());
        QCOMPARE(_facade->disconnectCalls, 0);
    }

    void facadeTimeOutGivesErrorDisconnectAndCooldown_data()
    {
        QTest::addColumn<bool>("isSignedIn");
        QTest::addColumn<QString>("error");
        QTest::addColumn<int>("uploadArmed");
        // The upload column counts the connect clicks passed to the log upload: one for a
        // signed-in user and none before sign-in.
        QTest::newRow("signed in") << true << "Connection failed: Connection timed out after 0.6 seconds." << 1;
        QTest::newRow("pre-login") << false << "Connection failed: Connection timed out after 0.3 seconds." << 0;
    }
    void facadeTimeOutGivesErrorDisconnectAndCooldown()
    {
        QFETCH(bool, isSignedIn);
        QFETCH(QString, error);
        QFETCH(int, uploadArmed);
        auto auth = isSignedIn ? signedIn() : signedOut();
        auto vpn = quickController(nullptr, auth.get());
        // The facade does not answer at all, so the controller's own limit has to end the connect.
        // It then disconnects, because the facade may still be at work on the tunnel. The status
        // ends as disconnected while the error text stays for the user to read.
        _facade->holdConnect = true;
        QElapsedTimer elapsed;
        elapsed.start();
        runTask(vpn->connect(server("1", listeningPort())));
        const Millis bound = isSignedIn ? quick().signedInConnectTimeout : quick().preLoginConnectTimeout;
        QVERIFY2(elapsed.elapsed() >= TestBounds::earliest(bound), qPrintable(QString::number(elapsed.elapsed())));
        QCOMPARE(vpn->errorMessage(), error);
        QCOMPARE(vpn->connection().status(), VpnStatus::disconnected);
        QCOMPARE(_facade->disconnectCalls, 1);
        QVERIFY(vpn->isInCooldown());
        QCOMPARE(_upload->connectClicks, uploadArmed);
    }

    void refusedConnectShowsItsReason()
    {
        auto vpn = quickController();
        // The facade refuses without naming a code, which gives the general text. The disconnect
        // is sent after a refusal as well, so that whatever the facade had begun is taken down.
        _facade->connectAnswer = false;
        runTask(vpn->connect(server("1", listeningPort())));
        QCOMPARE(vpn->errorMessage(), QStringLiteral("Connection failed: UserGroupVpnService.connect returned false."));
        QCOMPARE(vpn->connection().status(), VpnStatus::disconnected);
        QCOMPARE(_facade->disconnectCalls, 1);
    }

    // A refusal the tunnel service named tells the user why, in both languages: here the engine
    // left the system proxy as it was.
    void aRefusalWithAKnownCodeShowsItsText_data()
    {
        // One code per row, with a fragment of the English and of the Chinese text it must
        // produce. The fragments are written out here so that the check does not rest on the table
        // of texts alone.
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("english");
        QTest::addColumn<QString>("chinese");
        QTest::newRow("not recorded") << "system_proxy_not_recorded" << "could not be recorded" << "无法记录";
        QTest::newRow("not restorable") << "system_proxy_not_restorable" << "could not be put back exactly" << "无法原样恢复";
    }
    void aRefusalWithAKnownCodeShowsItsText()
    {
        QFETCH(QString, code);
        QFETCH(QString, english);
        QFETCH(QString, chinese);
        auto vpn = quickController();
        _facade->connectAnswer = false;
        _facade->lastError = code;
        runTask(vpn->connect(server("1", listeningPort())));
        QVERIFY(vpn->errorMessage());
        // The first comparison ties the message to the entry for this code, the next one checks
        // the wording itself. Without the second, an entry that had lost one of its languages
        // would still match.
        QCOMPARE(*vpn->errorMessage(), VpnErrorTexts::forConnectError(code, {}));
        QVERIFY2(vpn->errorMessage()->contains(english) && vpn->errorMessage()->contains(chinese), qPrintable(*vpn->errorMessage()));
        QCOMPARE(vpn->connection().status(), VpnStatus::disconnected);
    }

    void lateEventsAfterADisconnectChangeNothing()
    {
        auto auth = signedIn();
        auto vpn = quickController(nullptr, auth.get());
        connectTo(*vpn, server("1", listeningPort()));
        runTask(vpn->disconnect());
        QCOMPARE(vpn->connection().status(), VpnStatus::disconnected);
        // The controller already shows disconnected when the facade's own events arrive. Taken for
        // a drop, they would stop the session a second time and start a reconnect, against the
        // user's wish.
        QVERIFY(LoopWaits::postedEventsDelivered()); // the facade's disconnecting and disconnected
        QCOMPARE(vpn->connection().status(), VpnStatus::disconnected);
        QCOMPARE(_account->stops.size(), 1);
        QCOMPARE(_account->stops.at(0), std::optional<QString>(AuthProviderFixture::token));
        QVERIFY(!vpn->isAutoReconnecting());
        // Waits until a reconnect after a drop would have fired. Checking the number of connects
        // without this wait would pass simply because the timer was not due yet.
        QVERIFY(LoopWaits::timersDueWithinFired(quick().reconnectAfterDisconnect));
        QCOMPARE(_facade->connectCalls.size(), 1);
    }

    void disconnectWhileDisconnectedDoesNothing()
    {
        auto auth = signedIn();
        auto vpn = quickController(nullptr, auth.get());
        // The call has to end before it starts a cooldown or stops a session. Otherwise a needless
        // click on disconnect would hold back the next connect.
        runTask(vpn->disconnect());
        QVERIFY(!vpn->isInCooldown());
        QCOMPARE(_facade->disconnectCalls, 0);
        QVERIFY(_account->stops.isEmpty());
    }

    // A connect that outlived another operation's wait finishes its own signal, never the
    // signal of the operation that took over.
    void eachOperationFinishesItsOwnSignal()
    {
        VpnProvider::Timings timings = quick();
        // The disconnect gives up on the pending connect after 100 ms, while the connect limits of
        // 60 s keep both attempts open until the case releases them. The short cooldown lets the
        // second connect reach the facade soon.
        timings.pendingOperationWait = 100ms;
        timings.signedInConnectTimeout = 60000ms;
        timings.preLoginConnectTimeout = 60000ms;
        timings.cooldown = 50ms;
        auto vpn = controller(nullptr, nullptr, options(timings));
        ConsoleCapture console(false);
        const QString waitLine = "VpnProvider: Waiting for pending VPN operation to complete before disconnecting...";
        _facade->holdConnect = true;
        bool firstDone = false;
        // The server and the pointer are parameters and not captures: the lambda object is gone
        // when this statement ends, while the coroutine goes on and keeps its parameters. The flag
        // is a reference to a local variable, so the case has to wait for it before it returns.
        Async::fireAndForget([](VpnProvider* p, Server s, bool& done) -> QCoro::Task<> {
            co_await p->connect(s);
            done = true;
        }(vpn.get(), server("1", listeningPort()), firstDone));
        QTRY_COMPARE(_facade->heldConnects(), 1);
        runTask(vpn->disconnect()); // gives up waiting for the first connect
        QCOMPARE(console.lines().count(waitLine), 1);
        // Starts after the disconnect has ended and takes the operation slot while the first
        // connect is still held in the facade. From here on the slot belongs to this second
        // connect.
        Async::fireAndForget(vpn->connect(server("2", listeningPort())));
        QTRY_COMPARE(_facade->heldConnects(), 2);

        // The refused first connect cleans up with a disconnect, which prints the wait line if it
        // finds an operation pending. Had the first connect freed the second one's slot, it would
        // find none and the line would be counted once and not twice.
        _facade->releaseConnect(false); // both held attempts end; the first one's wait is over
        QTRY_VERIFY(firstDone);
        // The first connect's own clean-up still found the second connect under way.
        QCOMPARE(console.lines().count(waitLine), 2);
    }

    // ---- status events ----

    void sameStatusTwiceNotifiesNobody()
    {
        auto vpn = quickController();
        // The spy is created after the start-up so that its notifications are not counted. Two
        // events with the same status then give a single notification, the one for the change to
        // connecting.
        QSignalSpy changed(vpn.get(), &VpnProvider::changed);
        _facade->emitStatus(VpnStatus::connecting);
        _facade->emitStatus(VpnStatus::connecting);
        QVERIFY(LoopWaits::postedEventsDelivered());
        QCOMPARE(changed.count(), 1);
    }

    void preLoginTunnelEndsAfterItsLimitUnlessSignedIn_data()
    {
        QTest::addColumn<bool>("signInMeanwhile");
        QTest::newRow("no sign-in: dropped") << false;
        QTest::newRow("sign-in: kept") << true;
    }
    void preLoginTunnelEndsAfterItsLimitUnlessSignedIn()
    {
        QFETCH(bool, signInMeanwhile);
        auto auth = signedOut();
        // The fake account has a user from the start, while the AuthProvider is signed out. What
        // keeps the meter from running is therefore the missing session and not a missing user.
        _account->user = std::make_shared<User>(AuthProviderFixture::sampleUser());
        auto vpn = quickController(nullptr, auth.get());
        connectTo(*vpn, server("1", listeningPort()));
        QVERIFY(vpn->isPreLoginTimerRunning());
        QVERIFY(!_meter->running);
        if (signInMeanwhile) {
            _fixture.backend->setAnswer(AuthProviderFixture::loginPath(),
                                        FakeBackend::Answer::json(AuthProviderFixture::loginAnswer()));
            QVERIFY(runTask(auth->login("a+b@x.com", "pw")));
            // The sign-in takes over the running tunnel: the limit no longer applies, the session
            // tracking is restarted once and the usage watcher starts. The tunnel itself is not
            // rebuilt, which the disconnect count of 0 at the end confirms.
            QVERIFY(!vpn->isPreLoginTimerRunning());
            QCOMPARE(_account->restarts.size(), 1);
            QCOMPARE(_usage->starts, 1);
        }
        // Runs in both rows. For the signed-in one it shows that the limit's timer was really
        // stopped, as the 400 ms pass and the tunnel stays up.
        QVERIFY(LoopWaits::timersDueWithinFired(quick().preLoginLimit));
        QVERIFY(LoopWaits::postedEventsDelivered());
        QCOMPARE(vpn->connection().status(), signInMeanwhile ? VpnStatus::connected : VpnStatus::disconnected);
        QCOMPARE(_facade->disconnectCalls, signInMeanwhile ? 0 : 1);
    }

    void preLoginTunnelDroppingNotifiesAndStartsNothing()
    {
        auto auth = signedOut();
        auto vpn = quickController(nullptr, auth.get());
        connectTo(*vpn, server("1", listeningPort()));
        QSignalSpy changed(vpn.get(), &VpnProvider::changed);
        // The same event would start a reconnect for a signed-in user. Before sign-in it must
        // leave nothing behind: the limit's timer ends, no session is stopped and no error is
        // shown.
        _facade->emitStatus(VpnStatus::disconnected);
        QVERIFY(changed.wait());
        QCOMPARE(vpn->connection().status(), VpnStatus::disconnected);
        QVERIFY(!vpn->isPreLoginTimerRunning());
        QVERIFY(_account->stops.isEmpty());
        QVERIFY(!vpn->isAutoReconnecting());
        // The two delays add up to 60 ms, enough for a reconnect or for the address check after
        // the drop to have fired before the connects are counted.
        QVERIFY(LoopWaits::timersDueWithinFired(quick().reconnectAfterDisconnect + quick().postDisconnectIpDelay));
        QCOMPARE(_facade->connectCalls.size(), 1);
        QCOMPARE(vpn->errorMessage(), std::nullopt);
    }

    // The list shown before sign-in carries no credentials: a server taken from it, or the one a
    // pre-login tunnel used, gives way to the account's list after sign-in, so that the first
    // connect of the signed-in user has the credentials it needs.
    void signingInReplacesTheSelectionMadeBeforeIt_data()
    {
        QTest::addColumn<QString>("before");
        QTest::newRow("automatic choice") << "automatic";
        QTest::newRow("picked by the user") << "picked";
        QTest::newRow("pre-login tunnel, taken down after sign-in") << "tunnel";
    }
    void signingInReplacesTheSelectionMadeBeforeIt()
    {
        QFETCH(QString, before);
        auto auth = signedOut();
        _account->user = std::make_shared<User>(AuthProviderFixture::sampleUser());
        QList<Server> shownBefore;
        // The ids 7 to 9 share nothing with the account's 1 to 3, so a changed id later on proves
        // that the server came from the account's list. Removing the UUID copies a list without
        // credentials; the fake facade connects to such a server all the same.
        for (const QString id : {"7", "8", "9"}) {
            Server bare = server(id, listeningPort());
            bare.vlessUuid.reset();
            shownBefore.append(bare);
        }
        auto list = serverList(shownBefore, auth.get());
        auto vpn = quickController(list.get(), auth.get());
        // Three ways to get a selection before sign-in. The refresh makes the list notify the
        // controller, which then chooses by itself; selectServer() is the user's pick; the connect
        // leaves a running tunnel, whose server is the selection.
        if (before == "automatic")
            runTask(list->refreshServers(true));
        else if (before == "picked")
            vpn->selectServer(shownBefore.at(1));
        else
            connectTo(*vpn, shownBefore.at(1));
        QTRY_VERIFY(vpn->selectedServer().has_value());
        const QString earlierId = vpn->selectedServer()->id;

        const QList<Server> account{server("1", listeningPort()), server("2", listeningPort()), server("3", listeningPort())};
        Json listed = Json::array();
        for (const Server& s : account)
            listed.push_back(s.toJson());
        // The new list has to be in place before the login, since the sign-in itself may lead to a
        // fetch. Set later, the old servers without credentials could come back once more.
        _fixture.backend->setAnswer(FakeBackend::admin("/api/servers"), FakeBackend::Answer::json(Json{{"data", listed}}));
        _fixture.backend->setAnswer(AuthProviderFixture::loginPath(), FakeBackend::Answer::json(AuthProviderFixture::loginAnswer()));
        QVERIFY(runTask(auth->login("a+b@x.com", "pw")));
        runTask(list->refreshServers(true));
        QTRY_COMPARE(list->servers().size(), account.size());
        QVERIFY(LoopWaits::postedEventsDelivered());
        if (before == "tunnel") {
            QCOMPARE(vpn->selectedServer()->id, earlierId); // a running tunnel keeps its server
            runTask(vpn->disconnect());
        }
        // The replacement waits until no tunnel is using the earlier server. In the tunnel row it
        // follows the disconnect, in the other two the login and the refresh.
        QTRY_VERIFY(vpn->selectedServer()->id != earlierId);
        const Server chosen = *vpn->selectedServer();
        QCOMPARE(chosen.vlessUuid, std::optional<QString>("uuid-secret-" + chosen.id));

        runTask(vpn->connect(chosen));
        QCOMPARE(vpn->connection().status(), VpnStatus::connected);
        QCOMPARE(_facade->connectCalls.last().server.vlessUuid, chosen.vlessUuid);

        // Once the account's own server is chosen, later lists without it keep it (the record stays).
        _fixture.backend->setAnswer(FakeBackend::admin("/api/servers"),
                                    FakeBackend::Answer::json(Json{{"data", Json::array({server("4", listeningPort()).toJson(),
                                                                                         server("5", listeningPort()).toJson(),
                                                                                         server("6", listeningPort()).toJson()})}}));
        // The tunnel is taken down first, because a running one would keep its server in any case.
        // Only without it does the check show that a server of the account's own survives a list
        // with just 4, 5 and 6.
        runTask(vpn->disconnect());
        runTask(list->refreshServers(true));
        QTRY_COMPARE(list->servers().first().id, QStringLiteral("4"));
        QVERIFY(LoopWaits::postedEventsDelivered());
        QCOMPARE(vpn->selectedServer()->id, chosen.id);
    }

    // A premium server chosen by another account is not kept for a free account: its sign-in
    // starts on a free server. The free account's own pick of a premium server stands.
    void aFreeAccountDoesNotInheritAnotherAccountsPremiumServer_data()
    {
        // The free account ends on server 3, the one free server, when the pick of server 2 came
        // from the premium account. When it picked server 2 itself, it keeps it.
        QTest::addColumn<QString>("pickedBy");
        QTest::addColumn<QString>("selected");
        QTest::newRow("a premium account") << "premium" << "3";
        QTest::newRow("the free account itself") << "free" << "2";
    }
    void aFreeAccountDoesNotInheritAnotherAccountsPremiumServer()
    {
        QFETCH(QString, pickedBy);
        QFETCH(QString, selected);
        User premium = AuthProviderFixture::sampleUser();
        premium.id = "1001";
        premium.subscriptionPlan = "premium";
        premium.userGroup = "premium";
        User free = AuthProviderFixture::sampleUser();
        free.id = "1002";
        free.subscriptionPlan = "free";
        free.userGroup = "free";
        Server premiumServer = server("2", listeningPort());
        premiumServer.isPremium = true;
        Server freeServer = server("3", listeningPort());
        freeServer.load = 50;
        Server busierPremium = server("4", listeningPort());
        busierPremium.isPremium = true;
        // A load of 10 against the free server's 50, so a choice by the lowest load alone would
        // take server 4. The free account must reach server 3 in spite of that.
        busierPremium.load = 10;
        auto auth = signedOut();
        auto list = serverList({premiumServer, freeServer, busierPremium}, auth.get());
        auto vpn = quickController(list.get(), auth.get());
        // Signs in and lets the list notify, since the controller decides about the selection when
        // the list reports. A failing QVERIFY leaves just this lambda, and the case goes on.
        const auto signInAs = [&](const User& user) {
            _fixture.backend->setAnswer(AuthProviderFixture::loginPath(), FakeBackend::Answer::json(AuthProviderFixture::loginAnswer(user)));
            QVERIFY(runTask(auth->login(user.email, "pw")));
            runTask(list->refreshServers(true));
            QVERIFY(LoopWaits::postedEventsDelivered());
        };

        signInAs(pickedBy == "premium" ? premium : free);
        vpn->selectServer(premiumServer);
        if (pickedBy == "premium") {
            runTask(auth->logout());
            signInAs(free);
        } else {
            // No account change in this branch. The further refresh gives the controller another
            // chance to replace the premium server, and the free account's own pick has to
            // withstand it.
            runTask(list->refreshServers(true));
            QVERIFY(LoopWaits::postedEventsDelivered());
        }
        QTRY_COMPARE(vpn->selectedServer()->id, selected);
    }

    // Starts one after another, each as the account named ("premium" or "free"; "signed out"
    // signs the free account in after the start), the list notifying after the start unless the
    // step says "restored": the free account never starts on a premium server it did not pick
    // itself, and keeps the one it picks ("picks <id>") for as long as that session lasts.
    void aFreeAccountNeverStartsOnAPremiumServerItDidNotPick_data()
    {
        QTest::addColumn<QStringList>("starts");
        QTest::newRow("the premium account's pick, then the free account") << QStringList{"premium picks 2", "free"};
        QTest::newRow("the premium account's pick, restored for the free account") << QStringList{"premium picks 2", "free restored"};
        // No picks in this row: the premium account's selection comes from the automatic choice
        // with seeds 1 and 2. Whatever that draw left in the store, the free account's two starts
        // after it must be on a free server.
        QTest::newRow("the premium account's own choice, then the free account") << QStringList{"premium", "premium", "free", "free"};
        QTest::newRow("the free account, again and again") << QStringList{"free", "free", "free", "free restored"};
        QTest::newRow("signed out, then the free account signs in") << QStringList{"premium picks 6", "signed out", "signed out restored"};
        QTest::newRow("the free account's own pick") << QStringList{"free picks 2", "free", "free picks 6", "free restored"};
        QTest::newRow("the premium account between two starts of the free account")
            << QStringList{"free", "premium picks 6", "free restored", "premium", "free"};
    }

    void aFreeAccountNeverStartsOnAPremiumServerItDidNotPick()
    {
        QFETCH(QStringList, starts);
        const QList<Server> servers = equalLoads();
        // One Start serves all steps, so startAs() tears the previous client down before it builds
        // the next. The stored selection is what passes from step to step.
        Start start;
        quint32 seed = 0;
        for (const QString& step : starts) {
            const bool premium = step.startsWith("premium");
            const bool signedOutFirst = step.startsWith("signed out");
            // For example, "free picks 6" gives the free account and a list that notifies, and
            // "free restored" the same account with no notification. The seed starts at 1 and
            // grows with each step, so the one in the failure text names the draw to repeat.
            startAs(start, signedOutFirst ? std::nullopt : std::optional<User>(accountUser(premium)), servers,
                    !step.endsWith("restored"), ++seed);
            if (signedOutFirst) {
                _fixture.backend->setAnswer(AuthProviderFixture::loginPath(),
                                            FakeBackend::Answer::json(AuthProviderFixture::loginAnswer(accountUser(false))));
                // startAs() leaves the fake account's user as it was for a start without a
                // session, so it may still be the premium one. It is replaced before the login,
                // which makes the controller act for the free account.
                _account->user = std::make_shared<User>(accountUser(false));
                QVERIFY(runTask(start.auth->login("a+b@x.com", "pw")));
                QVERIFY(LoopWaits::postedEventsDelivered());
            }
            // Checked before the pick of the same step. In the row of the free account's own
            // picks, the start after "free picks 2" must be on a free server again, so such a pick
            // does not reach into the next start.
            if (!premium)
                QVERIFY2(!start.vpn->selectedServer()->isPremium,
                         qPrintable(QString("%1 (seed %2): server %3").arg(step).arg(seed).arg(start.vpn->selectedServer()->id)));
            if (const qsizetype picks = step.indexOf(" picks "); picks >= 0) {
                // The separator with its two blanks has 7 characters. In "premium picks 2" it
                // begins at position 7, so the id is read from position 14 and gives "2".
                const QString id = step.mid(picks + 7);
                start.vpn->selectServerById(id);
                // The pick has to hold against a notification of the list, which is the moment
                // when the controller might choose anew.
                runTask(start.list->refreshServers(true));
                QVERIFY(LoopWaits::postedEventsDelivered());
                QCOMPARE(start.vpn->selectedServer()->id, id);
            }
        }
    }

    // The premium account's pick, then the free account on a list of premium servers only: it
    // stays on that server and the controller says that this is for want of a free one, also
    // after a restart; a free server listed later takes its place and the note goes. The free
    // account's own pick of a premium server needs no note.
    void aFreeAccountKeptOnAPremiumServerSaysWhy()
    {
        QList<Server> premiumOnly = equalLoads();
        for (Server& listed : premiumOnly)
            listed.isPremium = true;
        Start start;
        startAs(start, accountUser(true), premiumOnly, true, 1);
        start.vpn->selectServerById("2");
        QVERIFY(!start.vpn->keepsPremiumWithoutFreeServer());
        // Both ways into the selection are tried: the automatic choice on a notification, and the
        // restore of the stored server without one. The premium account's server 2 and the note
        // have to come out of each.
        for (const bool listNotifies : {true, false}) {
            startAs(start, accountUser(false), premiumOnly, listNotifies, 2);
            QCOMPARE(start.vpn->selectedServer()->id, QString("2"));
            QVERIFY(start.vpn->keepsPremiumWithoutFreeServer());
        }

        Json withAFreeOne = Json::array();
        for (Server listed : premiumOnly) {
            // Server 5 becomes the one free server. It is a VLESS server, which the automatic
            // choice can take; a free Hysteria 2 server such as 4 would be left out. The loop
            // works on copies, so premiumOnly stays as it was.
            listed.isPremium = listed.id != "5";
            withAFreeOne.push_back(listed.toJson());
        }
        _fixture.backend->setAnswer(FakeBackend::admin("/api/servers"), FakeBackend::Answer::json(Json{{"data", withAFreeOne}}));
        runTask(start.list->refreshServers(true));
        QVERIFY(LoopWaits::postedEventsDelivered());
        QCOMPARE(start.vpn->selectedServer()->id, QString("5"));
        QVERIFY(!start.vpn->keepsPremiumWithoutFreeServer());

        // The same premium server as before, but this time picked by the free account. The note
        // depends on how the selection came about and not on the server being premium.
        start.vpn->selectServerById("2");
        QVERIFY(start.vpn->selectedServer()->isPremium);
        QVERIFY(!start.vpn->keepsPremiumWithoutFreeServer());
    }

    // Nine starts of the free account on the sandbox's equal loads, the first after the premium
    // account chose a premium server: each starts on a free server.
    void nineStartsOnEqualLoadsKeepTheFreeAccountOffPremiumServers()
    {
        const QList<Server> servers = equalLoads();
        Start start;
        startAs(start, accountUser(true), servers, true, 100);
        start.vpn->selectServerById("2");
        for (quint32 seed = 1; seed <= 9; ++seed) {
            // The seed is the number of the start, so the failure text is enough to repeat the
            // draw. The stored selection is not cleared in between: the first start inherits the
            // premium account's server 2, and the later ones what the start before them left.
            startAs(start, accountUser(false), servers, true, seed);
            QVERIFY2(!start.vpn->selectedServer()->isPremium,
                     qPrintable(QString("start %1: server %2").arg(seed).arg(start.vpn->selectedServer()->id)));
        }
    }

    void warmupThatReachesASiteMarksTheTunnelWarm()
    {
        auto auth = signedIn();
        VpnProvider::Options o = options();
        // Nothing listens at the first site and the second answers. One answer is enough for a
        // warm tunnel, and the dead site must not lead to a report that the tunnel is unusable.
        o.warmupSites = {QUrl(QStringLiteral("https://127.0.0.1:%1/").arg(TestPorts::reservePort())),
                         QUrl(_fixture.backend->origin(0) + "/")};
        auto vpn = controller(nullptr, auth.get(), std::move(o));
        connectTo(*vpn, server("1", listeningPort()));
        // connect() returns before the warm-up has its answer, as the first round starts 20 ms
        // later. Callers must not take connected to mean warmed up.
        QVERIFY(!vpn->isWarmedUp());
        QTRY_VERIFY_WITH_TIMEOUT(vpn->isWarmedUp(), 5000);
        QVERIFY(_facade->unusableReports.isEmpty());
        QTRY_COMPARE(vpn->connection().vpnIpAddress(), std::optional<QString>(_facade->publicIp));
    }

    // A site at the end of a slow line: its status line is its answer, however long its page
    // takes to come in.
    void warmupCountsASiteAtItsStatusLine()
    {
        LoopbackHttpOrigin site(QByteArray(4 * 1024 * 1024, 'p'));
        // 4 MiB in pieces of 256 bytes are 16384 pieces, which at 20 ms each take about 328
        // seconds. The request limit is 1500 ms, so the probe can succeed only if it does not wait
        // for the page.
        site.setTrickle(256, 20ms); // the whole page would take minutes
        QVERIFY(site.listen());
        auto auth = signedIn();
        VpnProvider::Options o = options();
        o.warmupSites = {QUrl(site.url("/"))};
        auto vpn = controller(nullptr, auth.get(), std::move(o));
        connectTo(*vpn, server("1", listeningPort()));
        QTRY_VERIFY_WITH_TIMEOUT(vpn->isWarmedUp(), 5000);
        QVERIFY(_facade->unusableReports.isEmpty());
        // A single request shows that the first round was enough. A probe that ran into its limit
        // and was repeated would raise the count.
        QCOMPARE(site.requestCount(), 1);
    }

    // The bound is on the whole probe: a head that keeps coming in, byte by byte, ends its probe
    // at the bound all the same, and the next round asks again.
    void aWarmupProbeIsBoundedAsAWhole()
    {
        LoopbackHttpOrigin site("page");
        site.setTrickle(1, 100ms); // more often than the bound, and no head within it
        QVERIFY(site.listen());
        auto auth = signedIn();
        VpnProvider::Timings timings = quick();
        // At one byte every 100 ms, about three bytes arrive within the 300 ms. A limit on silence
        // between bytes would not fire, as the next byte always comes sooner, so just a limit on
        // the whole probe leads to the second request. The cap of 60 s keeps the warm-up from
        // giving up meanwhile.
        timings.warmup.requestTimeout = 300ms;
        timings.warmup.cap = 60000ms;
        VpnProvider::Options o = options(timings);
        o.warmupSites = {QUrl(site.url("/"))};
        auto vpn = controller(nullptr, auth.get(), std::move(o));
        connectTo(*vpn, server("1", listeningPort()));
        QTRY_VERIFY_WITH_TIMEOUT(site.requestCount() >= 2, 5000);
        QVERIFY(!vpn->isWarmedUp());
        runTask(vpn->disconnect());
    }

    void warmupThatReachesNothingFailsTheTunnel_data()
    {
        QTest::addColumn<QStringList>("adapters");
        QTest::addColumn<QString>("error");
        const QString base = "连接已建立但无法传输数据，可能该节点已被封锁。请更换其他节点后重试。";
        QTest::newRow("no other adapter") << QStringList() << base;
        // With other adapters present, the text gets a second line that names them, joined by the
        // Chinese enumeration comma. Without them the base text stands alone.
        QTest::newRow("other adapters up")
            << QStringList{"OtherVPN TAP", "WireGuard"}
            << base + "\n检测到其他VPN网卡：OtherVPN TAP、WireGuard。请关闭/卸载该VPN软件或禁用此网卡后重试。";
    }
    void warmupThatReachesNothingFailsTheTunnel()
    {
        QFETCH(QStringList, adapters);
        QFETCH(QString, error);
        auto auth = signedIn();
        VpnProvider::Timings timings = quick();
        // The cap of 400 ms leaves room for more than one round of 200 ms requests to a port where
        // nothing listens. After it the controller reports the tunnel to the facade and shows the
        // error.
        timings.warmup.cap = 400ms;
        timings.warmup.requestTimeout = 200ms;
        VpnProvider::Options o = options(timings);
        o.warmupSites = {QUrl(QStringLiteral("https://127.0.0.1:%1/").arg(TestPorts::reservePort()))};
        auto vpn = controller(nullptr, auth.get(), std::move(o));
        // Set after the controller has started and before the connect, so the names must be read
        // from the facade when they are needed and not remembered from the start-up.
        _facade->adapters = adapters;
        connectTo(*vpn, server("1", listeningPort()));
        QTRY_COMPARE_WITH_TIMEOUT(_facade->unusableReports.size(), 1, 5000);
        // The wording does not follow the options: this case sets one site and a cap of 400 ms,
        // and the report speaks of 3 targets and 30 s all the same.
        QCOMPARE(_facade->unusableReports.at(0),
                 QStringLiteral("none of the 3 warmup targets responded within 30s of connecting"));
        QTRY_COMPARE(vpn->errorMessage(), error);
        QVERIFY(!vpn->isWarmedUp());
    }

    void statisticsCountEachTunnelFromZero()
    {
        auto auth = signedIn();
        auto vpn = quickController(nullptr, auth.get());
        const Server a = server("1", listeningPort());
        // The byte counts are totals of the current tunnel, and the facade repeats them at each
        // tick of 40 ms. The account must get the growth: 1000 and 400 once, and nothing for later
        // ticks with the same totals.
        _facade->stats = {{"bytesIn", 1000}, {"bytesOut", 400}, {"downloadSpeed", 50}, {"uploadSpeed", 20}};
        connectTo(*vpn, a);
        QVERIFY(_meter->running);
        QCOMPARE(_meter->callbacks.size(), 1);
        QTRY_COMPARE(_account->usage.size(), 1);
        QCOMPARE(_account->usage.at(0), (QPair<qint64, qint64>(1000, 400)));
        QCOMPARE(vpn->connection().bytesReceived(), 1000);

        // A sample of the meter reaches the connection at once through the registered callback.
        // The speed is compared before the loop runs again, so no tick of the facade's statistics
        // can come between.
        _meter->sample({.speedIn = 2048, .speedOut = 512});
        QCOMPARE(vpn->connection().downloadSpeed(), std::optional<double>(2048));

        runTask(vpn->disconnect());
        QVERIFY(!_meter->running);
        // The second tunnel's totals are lower than the first's. Measured against the old 1000 the
        // growth would be negative, so the base has to return to zero for a new tunnel, and the
        // account then gets 300 and 100.
        _facade->stats = {{"bytesIn", 300}, {"bytesOut", 100}};
        connectTo(*vpn, a);
        QTRY_COMPARE(_account->usage.size(), 2);
        QCOMPARE(_account->usage.at(1), (QPair<qint64, qint64>(300, 100)));
        // The meter adds up over both tunnels: 1000 + 300 received and 400 + 100 sent. The
        // callback was registered once and not again for the second tunnel, which would have made
        // each sample count twice.
        QCOMPARE(_meter->downloaded, 1300);
        QCOMPARE(_meter->uploaded, 500);
        QCOMPARE(_meter->callbacks.size(), 1);
    }

    void overlappingTicksCountEachByteOnce()
    {
        auto auth = signedIn();
        auto vpn = quickController(nullptr, auth.get());
        // Three intervals of 40 ms make 120 ms, so several requests are under way when the first
        // answer comes, and they all bring the same 5000. The growth has to be taken against the
        // total known when an answer arrives; against the one known when its tick began, 5000
        // would be added several times.
        _facade->statsDelay = quick().statsInterval * 3; // every answer arrives after later ticks started
        _facade->stats = {{"bytesIn", 5000}, {"bytesOut", 700}};
        connectTo(*vpn, server("1", listeningPort()));
        QTRY_COMPARE(vpn->connection().bytesReceived(), 5000);
        QVERIFY(LoopWaits::timersDueWithinFired(_facade->statsDelay * 2));
        QCOMPARE(_account->usageIn(), 5000);
        QCOMPARE(_meter->downloaded, 5000);
    }

    // ---- reconnect ----

    void errorThenDisconnectedRunsOneCycle()
    {
        auto auth = signedIn();
        auto list = serverList({server("1", listeningPort()), server("2", listeningPort()), server("3", listeningPort())},
                               auth.get());
        auto vpn = quickController(list.get(), auth.get());
        connectTo(*vpn, list->servers().at(0));
        // Both events call for a reconnect, after 40 ms for the error and 30 ms for the drop. Just
        // one cycle may come of them, so two connects in all: the first and the one of the cycle,
        // which goes to another server than the one that failed.
        _facade->emitStatus(VpnStatus::error);
        _facade->emitStatus(VpnStatus::disconnected);
        QTRY_COMPARE(_facade->connectCalls.size(), 2);
        QTRY_COMPARE(vpn->connection().status(), VpnStatus::connected);
        QVERIFY(_facade->connectCalls.at(1).server.id != QStringLiteral("1"));
        QTRY_VERIFY(!vpn->isAutoReconnecting());
        // Gives a second reconnect scheduled by the other event the time to show itself before the
        // connects are counted again.
        QVERIFY(LoopWaits::timersDueWithinFired(quick().reconnectAfterError));
        QCOMPARE(_facade->connectCalls.size(), 2);
        QCOMPARE(vpn->failedReconnectCycles(), 0);
    }

    void dropWithoutCountryCodeSchedulesNothing()
    {
        auto auth = signedIn();
        auto vpn = quickController(nullptr, auth.get());
        // The empty country code is the one difference from an ordinary server here. The drop is
        // still processed in full, with the session stopped once, but no reconnect is scheduled
        // and no error appears.
        connectTo(*vpn, server("1", listeningPort(), QString()));
        _facade->emitStatus(VpnStatus::disconnected);
        QTRY_COMPARE(vpn->connection().status(), VpnStatus::disconnected);
        QVERIFY(!vpn->isAutoReconnecting());
        QCOMPARE(vpn->errorMessage(), std::nullopt);
        QCOMPARE(_account->stops.size(), 1);
    }

    void breakerStopsAfterThreeFailedCyclesUntilAManualConnect()
    {
        auto auth = signedIn();
        const Server a = server("1", listeningPort());
        auto list = serverList({a, server("2", listeningPort()), server("3", listeningPort())}, auth.get());
        VpnProvider::Timings timings = quick();
        // A cycle makes three attempts, and each failed one is followed by a disconnect, a
        // cooldown and the gap. With the values of quick() the three cycles would take many times
        // longer.
        timings.cooldown = 30ms;
        timings.connectGap = 10ms;
        auto vpn = controller(list.get(), auth.get(), options(timings));
        connectTo(*vpn, a);
        _facade->connectAnswer = false;
        // The controller has not disconnected by itself yet, so a single event counts as a drop
        // and starts the first cycle. The failed attempts then do disconnect, which is why the
        // later cycles need reportUnexpectedError().
        _facade->emitStatus(VpnStatus::disconnected);
        QTRY_VERIFY(vpn->isAutoReconnecting());
        QTRY_COMPARE_WITH_TIMEOUT(vpn->failedReconnectCycles(), 1, 10000);
        QTRY_VERIFY(!vpn->isAutoReconnecting());
        for (int cycle = 2; cycle <= 3; ++cycle) {
            reportUnexpectedError();
            QVERIFY(vpn->isAutoReconnecting());
            QTRY_COMPARE_WITH_TIMEOUT(vpn->failedReconnectCycles(), cycle, 10000);
            QTRY_VERIFY(!vpn->isAutoReconnecting());
        }
        const qsizetype attempts = _facade->connectCalls.size();
        // One connect by hand and three cycles of three attempts make 10. The number is kept to
        // show that the next error adds none.
        QCOMPARE(attempts, 1 + 3 * 3);

        // The fourth error meets three failed cycles. No new cycle may start, and the user is told
        // so by the breaker's text.
        reportUnexpectedError();
        QVERIFY(!vpn->isAutoReconnecting());
        QCOMPARE(vpn->errorMessage(), VpnErrorTexts::reconnectBreaker());
        QVERIFY(LoopWaits::timersDueWithinFired(timings.reconnectAfterError));
        QCOMPARE(_facade->connectCalls.size(), attempts);

        _facade->connectAnswer = true;
        // A successful connect by hand sets the count of failed cycles back to 0, so later drops
        // can start reconnects again.
        connectTo(*vpn, a);
        QCOMPARE(vpn->failedReconnectCycles(), 0);
    }

    // ---- the stored selection ----

    void selectionIsStoredWithProtectedCredentials()
    {
        auto vpn = quickController();
        Server picked = server("9", 443);
        picked.password = "pw-secret-31";
        picked.hysteria2Password = "hy2-secret-77";
        vpn->selectServer(picked);
        const QString text = stored();
        QVERIFY(!text.isEmpty());
        // Searches the stored text for each credential as it was typed. The marker looked for next
        // shows that they were stored in protected form and not just left out.
        for (const QString secret : {"uuid-secret-9", "pw-secret-31", "hy2-secret-77"})
            QVERIFY2(!text.contains(secret), qPrintable(secret));
        QVERIFY(text.contains(DataProtector::marker()));

        // A second controller stands for the next start of the client. It reads the text written
        // by the first, so the credentials have to come back in full from their protected form.
        auto restarted = quickController();
        QCOMPARE(restarted->selectedServer()->id, QStringLiteral("9"));
        QCOMPARE(restarted->selectedServer()->vlessUuid, std::optional<QString>("uuid-secret-9"));
        QCOMPARE(restarted->selectedServer()->password, std::optional<QString>("pw-secret-31"));
        QCOMPARE(restarted->selectedServer()->hysteria2Password, std::optional<QString>("hy2-secret-77"));
    }

    // The rows with a plain or padded JSON object hold unprotected credentials and are still
    // accepted. A bare id, broken JSON, or a credential that carries the marker but cannot be
    // opened makes the whole selection unusable, even though the last one has a readable id.
    void storedSelectionOfAnEarlierVersion_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("selectedId");
        QTest::addColumn<bool>("kept");
        QTest::newRow("plain JSON object") << QString::fromUtf8(JsonUtil::dumpBytes(server("7", 443).toJson())) << "7" << true;
        QTest::newRow("padded JSON object") << "  " + QString::fromUtf8(JsonUtil::dumpBytes(server("8", 443).toJson())) + "\n"
                                            << "8" << true;
        QTest::newRow("bare server id") << "17" << "" << false;
        QTest::newRow("broken JSON") << "{\"id\": " << "" << false;
        QTest::newRow("unopenable credential")
            << QString::fromUtf8(JsonUtil::dumpBytes(Json{{"id", "6"}, {"vless_uuid", JsonUtil::toStd(DataProtector::marker() + "AAAA")}}))
            << "" << false;
    }
    void storedSelectionOfAnEarlierVersion()
    {
        QFETCH(QString, text);
        QFETCH(QString, selectedId);
        QFETCH(bool, kept);
        // Written before the controller is built, since the start-up reads the entry. init() has
        // removed whatever an earlier case stored there.
        AuthProviderFixture::prefs().setString(LastSelectedServerStore::key, text);
        auto vpn = quickController();
        QCOMPARE(vpn->selectedServer().has_value(), kept);
        if (kept) {
            QCOMPARE(vpn->selectedServer()->id, selectedId);
            QCOMPARE(vpn->selectedServer()->vlessUuid, std::optional<QString>("uuid-secret-" + selectedId));
        }
        // An unusable text is also removed from the preferences, so the next start does not come
        // across it again. A usable one stays.
        QCOMPARE(AuthProviderFixture::prefs().getString(LastSelectedServerStore::key).has_value(), kept);
    }

    void userPickSurvivesListRefreshesButTakesTheFreshRecord()
    {
        auto auth = signedIn();
        auto list = serverList({server("1", 7001), server("2", 7002), server("3", 7003)}, auth.get());
        auto vpn = quickController(list.get());
        Server picked = list->servers().at(2);
        vpn->selectServer(picked);
        Server fresh = picked;
        // The same id with one changed field. The controller has to keep the user's choice by id
        // and yet take over the new record, because the copy it holds from the pick would go
        // stale.
        fresh.isPremium = true;
        _fixture.backend->setAnswer(FakeBackend::admin("/api/servers"),
                                    FakeBackend::Answer::json(Json{{"data", Json::array({server("1", 7001).toJson(),
                                                                                         server("2", 7002).toJson(),
                                                                                         fresh.toJson()})}}));
        runTask(list->refreshServers(true));
        QTRY_VERIFY(vpn->selectedServer()->isPremium);
        QCOMPARE(vpn->selectedServer()->id, picked.id);
    }

    void automaticChoiceIsMadeOnceFromTheShownList()
    {
        auto auth = signedIn();
        const auto loaded = [](Server s, int active) {
            s.activeConnections = active;
            return s;
        };
        // With 150, 10 and 100 active connections, server 2 is the least busy and is taken. The
        // list has the session and can fetch, while the controller gets none, which the automatic
        // choice does not need.
        auto list = serverList({loaded(server("1", 7001), 150), loaded(server("2", 7002), 10),
                                loaded(server("3", 7003), 100)},
                               auth.get());
        auto vpn = quickController(list.get());
        runTask(list->refreshServers(true)); // the list notifies its listeners
        QTRY_VERIFY(vpn->selectedServer().has_value());
        QCOMPARE(vpn->selectedServer()->id, QStringLiteral("2"));
        QCOMPARE(LastSelectedServerStore::decode(stored(), PlatformContext::current().dataProtector.get())->id,
                 QStringLiteral("2"));

        // Now server 2 is the busiest with 190 and server 3 is empty, so a new choice would go to
        // 3. Staying on 2 while its count changes to 190 shows that the record was refreshed and
        // the choice was not made again.
        Json changed = Json::array({loaded(server("1", 7001), 150).toJson(), loaded(server("2", 7002), 190).toJson(),
                                    loaded(server("3", 7003), 0).toJson()});
        _fixture.backend->setAnswer(FakeBackend::admin("/api/servers"), FakeBackend::Answer::json(Json{{"data", changed}}));
        runTask(list->refreshServers(true));
        QTRY_COMPARE(vpn->selectedServer()->activeConnections, 190); // the fresh record of the same pick
        QCOMPARE(vpn->selectedServer()->id, QStringLiteral("2"));
    }

    void anAutomaticChoiceMadeWhileTheStoreOpensIsStoredOnceItIsOpen()
    {
        auto auth = signedIn();
        auto list = serverList({server("1", 7001)}, auth.get());
        Async::Completer<> storeReady;
        VpnProvider::Options o = options();
        // Holds the opening of the preferences back until the case completes storeReady. The
        // lambda has its own copy of the completer, and completing the local one ends the wait on
        // that copy.
        o.openPreferences = [storeReady]() -> QCoro::Task<PreferenceStore*> {
            co_await storeReady.wait();
            co_return &AuthProviderFixture::prefs();
        };
        // Built directly and not through controller(), which waits for the end of the start-up.
        // That end cannot come before the store is open.
        VpnProvider vpn(list.get(), services(), std::move(o));
        vpn.update(auth.get(), nullptr);
        runTask(list->refreshServers(true));
        QTRY_VERIFY(vpn.selectedServer().has_value());
        // The choice is already visible to the user while nothing can be stored yet. It must be
        // remembered and written when the store opens, or the next start would not know of it.
        QVERIFY(stored().isEmpty());

        storeReady.complete();
        QTRY_VERIFY(vpn.isInitialized());
        QCOMPARE(LastSelectedServerStore::decode(stored(), PlatformContext::current().dataProtector.get())->id,
                 QStringLiteral("1"));
        vpn.dispose();
    }

    void initializationStartsTheUploadWithThePlaceholderAddress()
    {
        auto auth = signedIn();
        // Cleared before the controller is built, because the log upload gets its address during
        // the start-up. The placeholder takes the place of the empty address, while the token is
        // passed on as it is.
        auth->user()->email.clear();
        auto vpn = quickController(nullptr, auth.get());
        QCOMPARE(_upload->initializations.size(), 1);
        QCOMPARE(_upload->initializations.at(0).first, QString::fromUtf8(BuildConfig::placeholderEmail));
        QCOMPARE(_upload->initializations.at(0).second, std::optional<QString>(AuthProviderFixture::token));
        QCOMPARE(_upload->startups, 1);
        QTRY_COMPARE(vpn->connection().publicIpAddress().value_or(QString()), _facade->publicIp);
        // Disposing the controller has to reach the meter and the upload too, although the case
        // owns both fakes and they live on after the call.
        vpn->dispose();
        QVERIFY(_meter->disposed);
        QVERIFY(_upload->disposed);
    }
};

// The class is declared in a source file, so the code that moc generates for its Q_OBJECT comes in
// through the .moc include that follows. Without that include its meta-object would be undefined.
QV_REGISTER_TEST(VpnProviderTest)
#include "VpnProviderTest.moc"
