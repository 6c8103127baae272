/*
 * Runs TunInterfaceSetup against a simulated Windows host and checks the adapter state, the
 * commands issued and the log lines. init() builds a fresh host for each test and starts
 * tun2socks.exe on it, which creates the adapter that tun() looks up. Faults put on the host
 * before configureEssential() make chosen commands fail or hang, so the retry paths run without
 * real network changes. Part of the configuration goes on after configureEssential() has finished,
 * so its results have to be waited for.
 */
#include "services/engine/network/TunInterfaceSetup.h"
#include "support/TestCoro.h"
#include "support/TestRegistry.h"
#include "support/windows/SimulatedWindows.h"

#include <QElapsedTimer>
#include <QTest>

namespace {
// With the default of -1 the fault does not run out: the DNS test below registers it once and sees
// all three tries fail.
SimulatedWindows::CommandFault failingWith(const QString& output, int times = -1)
{
    SimulatedWindows::CommandFault fault;
    fault.exitCode = 1;
    fault.outputText = output;
    fault.times = times;
    return fault;
}
} // namespace

class TunInterfaceSetupTest : public QObject
{
    Q_OBJECT

    std::shared_ptr<SimulatedWindows> _host;
    // Filled by the callback that _setup holds. Declared before _setup, so it is destroyed after
    // it.
    QStringList _lines;
    std::unique_ptr<TunInterfaceSetup> _setup;

    SimulatedWindows& host() { return *_host; }
    // Looks the adapter up again on each call, so tun2socks.exe must have been started on the
    // current host first.
    SimAdapter& tun() { return *host().adapter("Quorvia-tun"); }
    bool logged(const QString& line) const { return _lines.contains(line); }

    // Shortens the waits but leaves addressTries and dnsTries at their defaults of 6 and 3, which
    // the tests below count on.
    TunInterfaceSetup::Timings shortTimings() const
    {
        TunInterfaceSetup::Timings timings;
        timings.addressTry = 200ms;
        timings.addressRetryStep = 10ms;
        timings.ownerLookup = 200ms;
        timings.staleRemoval = 200ms;
        timings.mtu = 200ms;
        timings.dnsTry = 200ms;
        timings.dnsRetryPause = 10ms;
        timings.secondaryDns = 200ms;
        timings.interfaceMetric = 200ms;
        timings.dnsFlush = 200ms;
        return timings;
    }

private slots:
    void init()
    {
        _host = std::make_shared<SimulatedWindows>();
        _lines.clear();
        _setup = std::make_unique<TunInterfaceSetup>(_host, [this](const QString& line) { _lines << line; });
        _setup->setTimings(shortTimings());
        host().addProcess("tun2socks.exe"); // creates the adapter, as Windows does
    }

    // A command the simulation does not know fails the test even if its own checks passed, so a
    // new command in the setup needs a counterpart in the simulation.
    void cleanup() { QCOMPARE(host().unknownCommands(), QStringList()); }

    void defaults()
    {
        // Default-constructed on purpose, because init() has already put the short timings into
        // _setup.
        const TunInterfaceSetup::Timings timings;
        QCOMPARE(timings.addressTries, 6);
        QCOMPARE(timings.addressTry, 10000ms);
        QCOMPARE(timings.addressRetryStep, 300ms);
        QCOMPARE(timings.ownerLookup, 8000ms);
        QCOMPARE(timings.staleRemoval, 8000ms);
        QCOMPARE(timings.mtu, 5000ms);
        QCOMPARE(timings.dnsTries, 3);
        QCOMPARE(timings.dnsTry, 5000ms);
        QCOMPARE(timings.secondaryDns, 5000ms);
        QCOMPARE(timings.interfaceMetric, 5000ms);
        QCOMPARE(timings.dnsFlush, 2000ms);
    }

    void configuresTheAdapter_data()
    {
        QTest::addColumn<bool>("duzErozu");
        QTest::addColumn<QStringList>("dns");
        QTest::newRow("Google") << false << QStringList{"8.8.8.8", "8.8.4.4"};
        QTest::newRow("ad-blocking") << true << QStringList{"94.140.14.14", "94.140.15.15"};
    }
    void configuresTheAdapter()
    {
        QFETCH(bool, duzErozu);
        QFETCH(QStringList, dns);
        runTask(_setup->configureEssential(duzErozu, 1400));
        QCOMPARE(tun().ipv4Address, "10.8.0.2");
        QCOMPARE(tun().ipv4Mask, "255.255.255.0");
        QCOMPARE(tun().gateway, "10.8.0.1");
        QCOMPARE(tun().mtu, 1400);
        QTRY_COMPARE(tun().dnsServers, dns); // the secondary follows in the background
        // Keep this wait ahead of the metric check. The metric is compared once, without waiting,
        // and relies on being set by the time the flush has run.
        QTRY_VERIFY(host().wasRun("ipconfig /flushdns"));
        QCOMPARE(tun().metric, 1);
        // Only the first three commands have a fixed order: address, MTU, primary DNS. The
        // background ones are checked for presence alone.
        QCOMPARE(host().commandLines().mid(0, 3),
                 (QStringList{"netsh interface ip set address name=Quorvia-tun static 10.8.0.2 255.255.255.0 10.8.0.1",
                              "netsh interface ipv4 set subinterface Quorvia-tun mtu=1400 store=persistent",
                              "netsh interface ip set dns name=Quorvia-tun static " + dns.at(0)}));
        QVERIFY(host().wasRun("netsh interface ip add dns name=Quorvia-tun " + dns.at(1) + " index=2"));
        QVERIFY(host().wasRun("netsh interface ipv4 set interface Quorvia-tun metric=1"));
        QVERIFY(logged("TUN IP configured successfully on attempt 1"));
        QVERIFY(logged("TUN interface essential config complete (IP + MTU + Primary DNS)"));
    }

    void noMtuWithoutAPositiveValue()
    {
        runTask(_setup->configureEssential(false, std::nullopt));
        QVERIFY(!host().wasRun("netsh interface ipv4 set subinterface"));
        // 1500 is what the simulated adapter has when nothing sets its MTU.
        QCOMPARE(tun().mtu, 1500);
    }

    void addressAlreadyThere_data()
    {
        QTest::addColumn<QString>("message");
        QTest::newRow("English") << "The object already exists.";
        QTest::newRow("Chinese") << QString::fromUtf8("对象已存在。");
        QTest::newRow("Chinese read as GBK") << QString::fromUtf8("瀵硅薄宸插瓨鍦ㄣ€?");
    }
    void addressAlreadyThere()
    {
        QFETCH(QString, message);
        // The error text says that the address exists, not where. Having it on the tunnel adapter
        // beforehand is what lets the setup accept the failure after a single try and remove
        // nothing. The next test covers the same address on another adapter.
        tun().ipv4Address = "10.8.0.2";
        tun().ipv4Mask = "255.255.255.0";
        host().addFault("netsh interface ip set address", failingWith(message + "\n"));
        runTask(_setup->configureEssential(false, std::nullopt));
        QCOMPARE(host().countOf("netsh interface ip set address"), 1);
        QVERIFY(logged("TUN IP 10.8.0.2 already present on Quorvia-tun — treating as configured"));
        QVERIFY(!host().wasRun("powershell -NoProfile -NonInteractive -Command \"Get-NetIPAddress -IPAddress '10.8.0.2' -ErrorAction SilentlyContinue | Remove"));
    }

    void addressHeldByAnotherAdapterIsTakenAway()
    {
        SimAdapter other;
        other.name = "Ethernet 3";
        other.description = "TAP-Windows Adapter V9";
        other.ipv4Address = "10.8.0.2";
        other.ipv4Mask = "255.255.255.0";
        // No fault is registered here. The first try fails because the simulated host refuses an
        // address that another adapter holds, and the second succeeds once that adapter has lost
        // it.
        host().addAdapter(other);
        runTask(_setup->configureEssential(false, std::nullopt));
        QVERIFY(logged("TUN IP 10.8.0.2 is held by \"Ethernet 3\" — removing it before retry"));
        QVERIFY(logged("TUN IP configured successfully on attempt 2"));
        QCOMPARE(host().adapter("Ethernet 3")->ipv4Address, QString());
        QCOMPARE(tun().ipv4Address, "10.8.0.2");
    }

    void sixHangingTriesFailWithTheirPauses()
    {
        TunInterfaceSetup::Timings timings = shortTimings();
        timings.addressTry = 50ms;
        timings.addressRetryStep = 40ms;
        _setup->setTimings(timings);
        SimulatedWindows::CommandFault hang;
        hang.hang = true;
        host().addFault("netsh interface ip set address", hang);
        // The clock also covers the pause after the sixth try. The lower bound is 1140 * 9 / 10 =
        // 1026 ms; without the last pause of 240 ms the sum would be only 900 ms and the check
        // would fail.
        QElapsedTimer clock;
        clock.start();
        QString error;
        try {
            runTask(_setup->configureEssential(false, std::nullopt));
        } catch (const std::exception& e) {
            error = QString::fromUtf8(e.what());
        }
        QCOMPARE(error, "Failed to configure TUN IP after 6 attempts: IP config timeout");
        QCOMPARE(host().countOf("netsh interface ip set address"), 6);
        // Six tries of 50 ms and pauses of 40, 80, ... 240 ms: 300 + 840 ms.
        QVERIFY2(clock.elapsed() >= 1140 * 9 / 10, qPrintable(QString::number(clock.elapsed())));
        // Checks each gap from start to start, since the total alone would not show that the
        // pauses grow. The first gap is 50 + 40 = 90 ms, accepted from 81 ms; the fifth is 50 +
        // 200 = 250 ms, accepted from 225 ms.
        const auto tries = host().commandsStartingWith("netsh interface ip set address");
        // Qt's coarse timers may fire up to 5 % early, and the command times have millisecond steps.
        for (int i = 1; i < tries.size(); ++i)
            QVERIFY(tries.at(i - 1).at.millisecondsTo(tries.at(i).at) >= (50 + 40 * i) * 9 / 10);
        QVERIFY(logged("WARNING: IP config attempt 6/6 error: IP config timeout"));
        // A failed address ends the configuration with an exception before DNS is touched.
        QVERIFY(!host().wasRun("netsh interface ip set dns"));
    }

    void dnsFailuresAreOnlyLogged()
    {
        host().addFault("netsh interface ip set dns", failingWith("The parameter is incorrect.\n"));
        // Must return normally: unlike a failed address, failed DNS does not throw.
        runTask(_setup->configureEssential(false, std::nullopt));
        QCOMPARE(host().countOf("netsh interface ip set dns"), 3);
        // The fault's output ends in a newline, which is trimmed before the text is quoted in the
        // log.
        QVERIFY(logged("WARNING: DNS config failed (attempt 3/3): exit=1 stdout=\"The parameter is incorrect.\""));
        QVERIFY(logged("WARNING: DNS config failed after retries; VPN may have DNS issues"));
    }
};

QV_REGISTER_TEST(TunInterfaceSetupTest)
#include "TunInterfaceSetupTest.moc"
