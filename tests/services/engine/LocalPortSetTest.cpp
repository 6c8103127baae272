#include "platform/qt/QProcessLauncher.h"
#include "services/engine/LocalPortSet.h"
#include "support/EngineTestAssets.h"
#include "support/TestBounds.h"
#include "support/TestCoro.h"
#include "support/TestPorts.h"
#include "support/TestRegistry.h"

#include <QElapsedTimer>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <memory>
#include <vector>

namespace {
// This process's own block of loopback ports (the engine's defaults are shifted into it), so
// that neither a client nor another test run on this machine meets them.
int base()
{
    // Reserved once, on the first call. Later calls must return the same number, or a port held in
    // one line would not be the port tested in the next.
    static const int first = TestPorts::reserveBlock();
    return first;
}

LocalPortSet::Ports shiftedDefaults()
{
    // The order is socks, rate limit, http, rate limit http, metrics. The offsets keep the last
    // two digits of the product's numbers: 10808 becomes base() + 8, 10811 becomes base() + 11.
    return {base() + 8, base() + 7, base() + 9, base() + 10, base() + 11};
}

// Really holds loopback ports for the test's duration.
struct HeldPorts
{
    // Owns the listeners: destroying the vector closes them, so the ports are free again when the
    // case or data row ends, even after a failed check.
    std::vector<std::unique_ptr<QTcpServer>> servers;
    // False means the port could not be taken, and nothing is kept for it. Callers must check
    // this, since a case would otherwise run against a port it does not hold.
    bool hold(int port)
    {
        auto server = std::make_unique<QTcpServer>();
        if (!server->listen(QHostAddress::LocalHost, quint16(port)))
            return false;
        servers.push_back(std::move(server));
        return true;
    }
};
} // namespace

class LocalPortSetTest : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        LocalPortSet::current().setDefaults(shiftedDefaults());
        LocalPortSet::Timings timings;
        // Only these two values are shortened, from 200 ms and 500 ms; the other bounds stay at
        // their defaults, which the cases below rely on.
        timings.retryPause = 20ms;
        timings.connectAttemptTimeout = 200ms;
        LocalPortSet::current().setTimings(timings);
    }

    void productDefaultsAndTimings()
    {
        // Built directly instead of read from current(), because init() has already replaced the
        // values there.
        const LocalPortSet::Ports ports;
        QCOMPARE(ports.socksPort, 10808);
        QCOMPARE(ports.rateLimitPort, 10807);
        QCOMPARE(ports.httpPort, 10809);
        QCOMPARE(ports.rateLimitHttpPort, 10810);
        QCOMPARE(ports.metricsPort, 10811);
        const LocalPortSet::Timings timings;
        QCOMPARE(timings.bindTimeout, 300ms);
        QCOMPARE(timings.connectAttemptTimeout, 500ms);
        QCOMPARE(timings.retryPause, 200ms);
        QCOMPARE(timings.exitProbe, 50ms);
        QCOMPARE(timings.listenWait, 40000ms);
        QCOMPARE(timings.refusalWait, 3000ms);
        QCOMPARE(LocalPortSet::candidateStep, 10);
        // Offsets 0, 10, ... 390 give a role 40 candidates. Steps of ten keep the last digit, and
        // the five defaults end in 8, 7, 9, 0 and 1, so two roles can't move onto the same port.
        QCOMPARE(LocalPortSet::candidateSpan, 390);
    }

    void bindTestLeavesNothingBound()
    {
        LocalPortSet& set = LocalPortSet::current();
        QVERIFY(runTask(set.isPortBindable(base() + 50)));
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost, base() + 50)); // the test released it
        QVERIFY(!runTask(set.isPortBindable(base() + 50)));
        // Numbers that are no usable port must be turned down before any bind: 0 would let the
        // system pick a port, and 70000 cut to 16 bits would be 4464.
        QVERIFY(!runTask(set.isPortBindable(0)));
        QVERIFY(!runTask(set.isPortBindable(70000)));
    }

    // Free only when the bind succeeds and a connect is refused. Windows lets the bind pass
    // beside another program's listener on 0.0.0.0 (the bind check stands in for that): only
    // the connect it accepts tells that the port is taken.
    void nothingListensOnlyWhereAConnectIsRefused_data()
    {
        QTest::addColumn<bool>("listener");
        QTest::addColumn<bool>("bindPasses"); // as Windows answers beside a 0.0.0.0 listener
        QTest::addColumn<bool>("free");
        QTest::newRow("nothing there") << false << false << true;
        QTest::newRow("a loopback listener") << true << false << false;
        QTest::newRow("a listener the bind passes beside") << true << true << false;
    }
    void nothingListensOnlyWhereAConnectIsRefused()
    {
        QFETCH(bool, listener);
        QFETCH(bool, bindPasses);
        QFETCH(bool, free);
        LocalPortSet& set = LocalPortSet::current();
        const int port = base() + 51;
        if (bindPasses)
            set.setBindCheck([](int) { return true; });
        // Runs on every way out, including the early return of a failed check. The replaced bind
        // check would otherwise stay in the shared object for later cases.
        const auto restore = qScopeGuard([&set] { set.setBindCheck({}); });
        HeldPorts ports;
        if (listener)
            QVERIFY(ports.hold(port));
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(runTask(set.nothingListensOn(port)), free);
        // A refused loopback connect answers at once here: nothing waits out the bound.
        QVERIFY(clock.elapsed() < set.timings().refusalWait.count());
        // Port 0 is refused even in the row whose bind check accepts everything.
        QVERIFY(!runTask(set.nothingListensOn(0)));
    }

    void everyPortOfTheSetIsTested_data()
    {
        QTest::addColumn<int>("held");
        QTest::newRow("socks") << base() + 8;
        QTest::newRow("relay") << base() + 7;
        QTest::newRow("http") << base() + 9;
        QTest::newRow("http-to-socks") << base() + 10;
        // A foreign program on the metrics port must move the set too, or every VLESS
        // connect would fail on the metrics inbound.
        QTest::newRow("metrics") << base() + 11;
    }

    void everyPortOfTheSetIsTested()
    {
        QFETCH(int, held);
        LocalPortSet& set = LocalPortSet::current();
        // Shows that the whole set is free beforehand, so the false answer below can only come
        // from the one port held.
        QVERIFY(runTask(set.areLocalProxyPortsFree()));
        HeldPorts ports;
        QVERIFY(ports.hold(held));
        QVERIFY(!runTask(set.areLocalProxyPortsFree()));
    }

    void relocationMovesEachRoleInStepsOfTen_data()
    {
        QTest::addColumn<QList<int>>("held");
        QTest::addColumn<QList<int>>("expected"); // socks, relay, http, http-to-socks, metrics
        QTest::newRow("relay held") << QList<int>{base() + 7} << QList<int>{base() + 8, base() + 17, base() + 9, base() + 10, base() + 11};
        // The relay tries base() + 7, then base() + 17, and settles on base() + 27; the four roles
        // whose ports are free stay where they are.
        QTest::newRow("relay and its first step held")
            << QList<int>{base() + 7, base() + 17} << QList<int>{base() + 8, base() + 27, base() + 9, base() + 10, base() + 11};
        QTest::newRow("socks and metrics held")
            << QList<int>{base() + 8, base() + 11} << QList<int>{base() + 18, base() + 7, base() + 9, base() + 10, base() + 21};
        QTest::newRow("nothing held") << QList<int>{} << QList<int>{base() + 8, base() + 7, base() + 9, base() + 10, base() + 11};
    }

    void relocationMovesEachRoleInStepsOfTen()
    {
        QFETCH(QList<int>, held);
        QFETCH(QList<int>, expected);
        HeldPorts ports;
        for (int port : held)
            QVERIFY(ports.hold(port));
        LocalPortSet& set = LocalPortSet::current();
        QStringList logged;
        QVERIFY(runTask(set.relocate([&](const QString& line) { logged << line; })));
        const QList<int> actual{set.socksPort(), set.rateLimitPort(), set.httpPort(), set.rateLimitHttpPort(),
                                set.metricsPort()};
        QCOMPARE(actual, expected);
        // Only the last line is compared, as relocation may log others before it.
        QCOMPARE(logged.last(), QStringLiteral("Relocated local proxy ports -> socks=%1, rateLimit=%2, http=%3, "
                                               "rateLimitHttp=%4, metrics=%5")
                                    .arg(expected[0]).arg(expected[1]).arg(expected[2]).arg(expected[3]).arg(expected[4]));
        // The held ports are still occupied here: the reset goes back to the defaults without
        // asking whether they are free.
        set.resetToDefaults();
        QCOMPARE(set.ports(), shiftedDefaults());
    }

    void relocationFailsWhenARoleHasNoCandidateLeft()
    {
        HeldPorts ports;
        // The end is included: the offsets run from 0 to 390, holding base() + 10 up to base() +
        // 400. Leaving out the last would give the role a free candidate and the relocation would
        // succeed.
        for (int offset = 0; offset <= LocalPortSet::candidateSpan; offset += LocalPortSet::candidateStep)
            QVERIFY(ports.hold(base() + 10 + offset)); // all 40 candidates of HTTP-to-SOCKS
        LocalPortSet& set = LocalPortSet::current();
        QStringList logged;
        QVERIFY(!runTask(set.relocate([&](const QString& line) { logged << line; })));
        QCOMPARE(logged, QStringList{"ERROR: could not find a free loopback port set near the defaults"});
        // Failure is all or nothing: the other four roles had free ports, yet the set must remain
        // exactly as it was.
        QCOMPARE(set.ports(), shiftedDefaults());
    }

    void listeningWaitSeesALateListener()
    {
        QTcpServer late;
        // The first attempts meet a closed port, so success after about 150 ms proves that the
        // wait retries. The server is the timer's context, so the callback can't run once it is
        // destroyed.
        QTimer::singleShot(150, &late, [&] { late.listen(QHostAddress::LocalHost, base() + 60); });
        QVERIFY(runTask(LocalPortSet::current().waitForTcpPortListening(base() + 60, 5000ms, nullptr, {})));
    }

    void listeningWaitGivesUpAtItsDeadline()
    {
        QElapsedTimer elapsed;
        elapsed.start();
        const Millis deadline = 300ms;
        QVERIFY(!runTask(LocalPortSet::current().waitForTcpPortListening(base() + 61, deadline, nullptr, {})));
        // The wait is checked from both sides: it must not give up before its 300 ms, nor run on
        // much beyond them.
        QVERIFY(elapsed.elapsed() >= TestBounds::earliest(deadline));
        QVERIFY(elapsed.elapsed() < (deadline + TestBounds::allow(500ms)).count());
    }

    void listeningWaitEndsEarlyWhenTheEngineHasExited()
    {
        // The child takes its environment when it starts, so the variable is set before the launch
        // and removed right after it, ahead of any check that could return early and leave it for
        // later cases.
        qputenv("QUORVIA_STANDIN_HYSTERIA_MODE", "fail");
        QProcessLauncher launcher;
        LaunchRequest launchRequest;
        launchRequest.program = EngineTestAssets::standIn("hysteria.exe");
        launchRequest.args = {"client", "-c", "missing.yaml"};
        const LaunchResult started = runTask(launcher.start(launchRequest));
        qunsetenv("QUORVIA_STANDIN_HYSTERIA_MODE");
        QVERIFY2(started.process, qPrintable(started.error));
        // The engine is certainly gone before the port wait starts, so the result does not depend
        // on which of the two is faster.
        QVERIFY(runTask(started.process->waitForExit(5000)));

        QStringList logged;
        QElapsedTimer elapsed;
        elapsed.start();
        const Millis deadline = 20000ms;
        QVERIFY(!runTask(LocalPortSet::current().waitForTcpPortListening(
            base() + 62, deadline, started.process, [&](const QString& line) { logged << line; })));
        // Five attempts of at most 200 ms with 20 ms pauses take about 1.1 s, far below the 20 s
        // deadline.
        QVERIFY(TestBounds::endedBefore(elapsed.elapsed(), deadline)); // the fifth failed attempt
        QCOMPARE(logged, QStringList{"Xray process died during port wait (exit code: 1)"});
    }

    // The engine started, ran briefly and exited; a foreign program listens on the port the
    // engine was meant to serve. That listener is not the engine's.
    void aListenerCountsOnlyWhileTheEngineRuns()
    {
        QTemporaryDir folder;
        const QString yaml = folder.filePath("hysteria_client.yaml");
        EngineTestAssets::writeFile(yaml, QStringLiteral("server: 127.0.0.1:443\nsocks5:\n  listen: 127.0.0.1:%1\n")
                                              .arg(base() + 64)
                                              .toUtf8());
        HeldPorts foreign;
        QVERIFY(foreign.hold(base() + 63));
        qputenv("QUORVIA_STANDIN_HYSTERIA_MODE", "exit-early");
        qputenv("QUORVIA_STANDIN_EXIT_MS", "50");
        QProcessLauncher launcher;
        const LaunchResult started = runTask(launcher.start({EngineTestAssets::standIn("hysteria.exe"), {"client", "-c", yaml}, {}, {}}));
        qunsetenv("QUORVIA_STANDIN_HYSTERIA_MODE");
        qunsetenv("QUORVIA_STANDIN_EXIT_MS");
        QVERIFY2(started.process, qPrintable(started.error));
        QVERIFY(runTask(started.process->waitForExit(5000)));
        QCOMPARE(started.process->exitCode(), 2);

        QStringList logged;
        QVERIFY(!runTask(LocalPortSet::current().waitForTcpPortListening(
            base() + 63, 5000ms, started.process, [&](const QString& line) { logged << line; })));
        // Both lines are expected, in this order: first the engine's exit, then the foreign
        // listener. The case before logs only the first, because nothing answers on its port.
        QCOMPARE(logged, (QStringList{"Xray process died during port wait (exit code: 2)",
                                      QStringLiteral("Port %1 accepts connections, but not the engine's: another program holds it")
                                          .arg(base() + 63)}));
        // Without an engine to watch, any listener counts (the relay's own port).
        QVERIFY(runTask(LocalPortSet::current().waitForTcpPortListening(base() + 63, 5000ms, nullptr, {})));
    }
};

QV_REGISTER_TEST(LocalPortSetTest)
#include "LocalPortSetTest.moc"
