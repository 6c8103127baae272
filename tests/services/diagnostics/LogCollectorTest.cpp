/*
 * Runs the diagnostic collector from end to end and checks the text file it writes, section by
 * section. A test first shapes the surroundings through the fake backend, tunnel, engine, adapter
 * list and routing mode; collect then builds a report from sources() and reads it back, and
 * section or verdictLines cuts out the lines to compare. The fakes are members shared between
 * tests, so init returns them to a disconnected state in smart mode and cleanup removes the files
 * left in the platform folders. Lookup and probe limits are paired with a slow answer that is sure
 * to miss them.
 */
#include "platform/NetworkInterfaceList.h"
#include "platform/PlatformContext.h"
#include "services/diagnostics/DiagnosticEndpoints.h"
#include "services/diagnostics/LogCollector.h"
#include "services/diagnostics/ProbeFigures.h"
#include "support/ConsoleCapture.h"
#include "support/FakeConnectionEngine.h"
#include "support/FakeTunnelService.h"
#include "support/TestBounds.h"
#include "support/TestCoro.h"
#include "support/TestPlatform.h"
#include "support/TestRegistry.h"
#include "support/TestServers.h"
#include "support/backend/FakeBackend.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTest>
#include <stdexcept>

Q_DECLARE_METATYPE(FakeBackend::Answer)
Q_DECLARE_METATYPE(Server)

using Answer = FakeBackend::Answer;

// Bounds that an answer on loopback meets even on a loaded machine, and a slow answer that
// comes later than each of them.
const Millis collectorLookupBound = TestBounds::allow(2000ms);
const Millis collectorProbeStep = TestBounds::allow(2000ms);
// Twice the larger bound, so if both were 2000 ms the answer would come after 4000 ms. It must
// stay below the two bounds, since constants in one file are initialised in the order they are
// defined.
const Millis collectorSlowAnswer = 2 * std::max(collectorLookupBound, collectorProbeStep);

namespace {

// Windows-like adapters, or a list that cannot be read.
class ListedInterfaces final : public NetworkInterfaceList
{
public:
    QList<Interface> entries;
    bool failing = false;

    QList<Interface> interfaces() const override
    {
        // The message matters: the failing-section test expects to find it in the report.
        if (failing)
            throw std::runtime_error("interface table unreadable");
        return entries;
    }
};

// Sets or clears one environment variable for its life.
class ScopedVariable
{
public:
    // The old state is saved in the initialiser list, before the body changes the variable. _had
    // is kept apart from _saved because qgetenv gives an empty array both for an unset variable
    // and for an empty one.
    ScopedVariable(const char* name, std::optional<QByteArray> value)
        : _name(name), _had(qEnvironmentVariableIsSet(name)), _saved(qgetenv(name))
    {
        // The condition asks whether the optional holds a value, not whether the bytes are empty;
        // std::nullopt is what clears the variable.
        value ? void(qputenv(name, *value)) : void(qunsetenv(name));
    }
    // A variable that was not set before is removed again, not left behind with an empty value.
    ~ScopedVariable() { _had ? void(qputenv(_name, _saved)) : void(qunsetenv(_name)); }

private:
    // Only the pointer is kept, so the name must outlive the object; the callers pass string
    // literals.
    const char* _name;
    bool _had;
    QByteArray _saved;
};

QByteArray textBody(const QString& text)
{
    return text.toUtf8();
}

Answer plain(const QByteArray& body, int status = 200)
{
    return Answer::raw(status, body, "text/plain");
}

} // namespace

class LogCollectorTest : public QObject
{
    Q_OBJECT
private:
    std::unique_ptr<TestPlatform> _platform;
    std::unique_ptr<FakeBackend> _backend;
    FakeTunnelService _tunnel;
    FakeConnectionEngine _engine;
    // Shared with the sources handed to the collector, so a test can still change the entries or
    // the failing flag after sources() has returned.
    std::shared_ptr<ListedInterfaces> _interfaces = std::make_shared<ListedInterfaces>();
    QString _routingMode;

    QString origin(int domain) const { return _backend->origin(domain); }

    // Points lookups, site requests and the speed test at the fake backend. The result holds
    // pointers to members and a lambda that captures this, so it must not outlive the test object,
    // and a change to _routingMode shows up when the collector asks for the mode.
    DiagnosticSources sources()
    {
        DiagnosticSources s;
        s.tunnel = &_tunnel;
        s.engine = &_engine;
        s.interfaces = _interfaces;
        // The order matters: the lookup goes down the list, and tests answer only the first entry
        // or make the earlier ones fail to reach the last.
        s.endpoints.foreignIpEchoUrls = {origin(1) + "/echo-a", origin(1) + "/echo-b", origin(1) + "/ip"};
        // Each probe pairs an address with the pattern that pulls the IP out of its answer, either
        // a named JSON member or a bare dotted quad in the text.
        s.endpoints.chinaIpProbes = {
            {"http://" + _backend->plainHostPort() + "/cityjson?ie=utf-8", DiagnosticEndpoints::jsonMemberPattern("cip")},
            {origin(2) + "/", DiagnosticEndpoints::dottedQuadPattern()},
            {origin(2) + "/help/getip.php", DiagnosticEndpoints::dottedQuadPattern()},
            {origin(2) + "/IPShare/info", DiagnosticEndpoints::jsonMemberPattern("ip")},
        };
        s.endpoints.foreignSites = {origin(1) + "/video", origin(1) + "/search"};
        s.endpoints.chineseSites = {origin(2) + "/portal"};
        // 2097152 bytes are 2 * 1024 * 1024, which the report words as a 2MB download.
        s.endpoints.speedTestUrl = origin(1) + "/__down?bytes=2097152";
        s.routingMode = [this] { return _routingMode; };
        // The lookup and the probe step take the bounds that collectorSlowAnswer exceeds, so tests
        // with a late answer end within seconds.
        s.timings.addressLookup = collectorLookupBound;
        s.timings.siteRequest = TestBounds::allow(5000ms);
        s.timings.probeStep = collectorProbeStep;
        s.timings.probeReading = TestBounds::allow(5000ms);
        return s;
    }

    // Gives an empty string both when no report was made and when its file cannot be read. The
    // file itself stays in the temporary folder until cleanup.
    QString collect(const QString& email, DiagnosticSources s)
    {
        const std::optional<QString> path = runTask(LogCollector::collectLogs(email, std::move(s)));
        if (!path)
            return {};
        QFile file(*path);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll());
    }
    QString collect() { return collect("ann@example.org", sources()); }

    // The lines of one section, its header included, up to the next section or the end.
    static QStringList section(const QString& report, const QString& header)
    {
        const QStringList all = report.split('\n');
        // The header has to match a whole line; a section that is missing comes back as an empty
        // list.
        const qsizetype start = all.indexOf(header);
        if (start < 0)
            return {};
        QStringList lines;
        // The check for i > start keeps the section's own header from ending it at once. Five
        // equals signs match the closing line of 25, but not the frames of the log section such as
        // "=== Startup Log", which have three and a space.
        for (qsizetype i = start; i < all.size(); ++i) {
            if (i > start && (all.at(i).startsWith("--- ") || all.at(i).startsWith("=====")))
                break;
            lines << all.at(i);
        }
        return lines;
    }

    // The public-address verdict lines: after the China view, up to the empty line.
    static QStringList verdictLines(const QString& report)
    {
        const QStringList lines = section(report, "--- Public IP Address ---");
        qsizetype i = lines.indexOf("China view (expected: local home IP in Smart Mode, VPN node IP in Global Mode):");
        // A marker is returned in place of an empty list, because an empty verdict is the expected
        // result of some rows and a missing block must not pass for it.
        if (i < 0)
            return {"China view missing"};
        ++i;
        // Skips the indented result of the lookup, which may be an address with its source or a
        // single line saying that none was found.
        while (i < lines.size() && lines.at(i).startsWith("  "))
            ++i;
        QStringList verdict;
        for (; i < lines.size() && !lines.at(i).isEmpty(); ++i)
            verdict << lines.at(i);
        return verdict;
    }

    // An empty argument leaves that view without an answer, so its lookup fails. Otherwise the
    // first address of the list replies, and the source line can be predicted.
    void answerViews(const QString& foreign, const QString& china)
    {
        if (!foreign.isEmpty())
            _backend->setAnswer("/echo-a", plain(textBody(foreign + "\n")));
        // The address sits inside a script assignment, so the lookup has to find the "cip" member
        // in text that is not pure JSON.
        if (!china.isEmpty())
            _backend->setAnswer("/cityjson", plain(textBody("var returnCitySN = {\"cip\": \"" + china + "\", \"cname\": \"x\"};")));
    }

    // Sets both halves of a connection: the tunnel reports the status, while the engine names the
    // server whose host is compared with the foreign view.
    void connectTo(const QString& host)
    {
        _tunnel.publish(VpnStatus::connected);
        Server server = TestServers::vless();
        server.host = host;
        _engine.server = server;
    }

private slots:
    void initTestCase()
    {
        _platform = TestPlatform::install();
        _backend = std::make_unique<FakeBackend>();
        _backend->installInto(PlatformContext::current());
        QDir().mkpath(_platform->paths().temporaryDir());
    }

    void init()
    {
        _backend->reset();
        _tunnel.publish(VpnStatus::disconnected);
        _tunnel.egress.reset();
        _engine.server.reset();
        _engine.routesInstalling = false;
        _engine.routesActive = false;
        _interfaces->entries.clear();
        _interfaces->failing = false;
        _routingMode = "smart";
    }

    void cleanup()
    {
        for (const QString& dir : {_platform->paths().temporaryDir(), _platform->paths().logDir(),
                                   _platform->paths().documentsDir(), _platform->paths().applicationSupportDir()}) {
            // Only files are removed. The temporary folder has to stay, since initTestCase creates
            // it once for the whole run.
            for (const QFileInfo& entry : QDir(dir).entryInfoList(QDir::Files))
                QFile::remove(entry.filePath());
        }
    }

    void timingDefaultsAreTheProductValues()
    {
        const DiagnosticSources::Timings defaults;
        QCOMPARE(defaults.addressLookup, 5000ms);
        QCOMPARE(defaults.siteRequest, 30000ms);
        QCOMPARE(defaults.probeStep, 20000ms);
        QCOMPARE(defaults.probeReading, 20000ms);
    }

    void reportHasItsHeaderEverySectionAndTheClosingLine()
    {
        connectTo("203.0.113.5");
        _backend->setAnswer("/video", plain("<html>video</html>"));
        // A site that sends its visitors to another host still counts as reached.
        _backend->setAnswer("/search", Answer::redirect(302, origin(2) + "/landing"));
        // The target of the redirect is on domain 2, so its answer is registered for that domain
        // and not for the one that redirects.
        _backend->setAnswer("/landing", plain("<html>landing</html>"), 2);
        const QString report = collect();
        QVERIFY(!report.isEmpty());
        const QStringList lines = report.split('\n');
        QCOMPARE(lines.at(0), "=== Quorvia App Log ===");
        QVERIFY(QRegularExpression("^Date: \\d+-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d$").match(lines.at(1)).hasMatch());
        QCOMPARE(lines.at(2), "Email: ann@example.org");
        QVERIFY(lines.at(3).startsWith("App Version: "));
        QCOMPARE(lines.at(4), "Platform: Windows");
        QVERIFY(lines.at(5).startsWith("OS Version: "));
        QCOMPARE(lines.at(7), "");
        qsizetype at = 0;
        // The search for each header starts at the previous one and must land beyond it, which
        // checks presence and order together. A missing header gives -1 and fails, and the first
        // cannot be at 0 because the title is there.
        for (const char* header : {"--- System Information ---", "--- Network Information ---", "--- VPN Status ---",
                                   "--- Public IP Address ---", "--- Connectivity Test ---", "--- Application Logs ---"}) {
            const qsizetype next = lines.indexOf(QString(header), at);
            QVERIFY2(next > at, header);
            at = next;
        }
        QVERIFY(report.endsWith("\n\n" + QString(25, '=') + "\n"));

        const QStringList connectivity = section(report, "--- Connectivity Test ---");
        const qsizetype video = connectivity.indexOf(origin(1) + "/video:");
        QVERIFY(video > 0);
        QCOMPARE(connectivity.at(video + 1), "  Status: 200 (OK)");
        // The rating depends on how fast the machine answers, so any of the four words is
        // accepted.
        QVERIFY(QRegularExpression("^  Response Time: \\d+ ms \\((Excellent|Good|Fair|Poor)\\)$")
                    .match(connectivity.at(video + 2)).hasMatch());
        const qsizetype search = connectivity.indexOf(origin(1) + "/search:");
        // The 200 comes from the landing page, not from the 302. Were the address line missing,
        // indexOf would give -1 and value(0) would be the section header, so the comparison would
        // still fail.
        QCOMPARE(connectivity.value(search + 1), "  Status: 200 (OK)");
        // The service's own site closes the foreign batch.
        const qsizetype own = connectivity.indexOf(origin(0) + ":");
        QVERIFY(own > video);
        // No answer is set for this address, and the backend's 404 shows how a site that replies
        // with an error status is written.
        QCOMPARE(connectivity.at(own + 1), "  Status: 404 (FAILED)");
        QVERIFY(connectivity.contains("Chinese sites (Smart Mode: should bypass VPN, show local IP):"));
        QVERIFY(connectivity.contains("Throughput probe (2MB download, via tunnel):"));
        QVERIFY(connectivity.contains("  Probe unavailable (HTTP 404)"));
    }

    void vpnStatusDescribesTheServerWithoutItsSecrets_data()
    {
        QTest::addColumn<Server>("server");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<QStringList>("absent");

        // The report may show the first eight characters of the UUID followed by dots; the full
        // value is listed under "absent" for this row.
        Server vless = TestServers::vless();
        vless.location = "Tokyo";
        vless.vlessSni = "cdn.example.test";
        vless.isPremium = true;
        QTest::newRow("vless") << vless
                               << QStringList{"VPN Server: Vless", "Server IP: vless.example.test:443",
                                              "Server Protocol: " + vless.displayProtocol(), "Server Type: Premium",
                                              "Server Location: Tokyo", "VLESS UUID: c1f0a3b2...", "SNI: cdn.example.test"}
                               << QStringList{*vless.vlessUuid, "Auth: "};

        Server hysteria;
        hysteria.name = "Hy";
        hysteria.host = "hy.example.test";
        hysteria.port = 443;
        // The protocol's own port wins over the general one, so the address line shows 8443 and
        // not 443. No SNI is set here, and the line falls back to the host.
        hysteria.hysteria2Port = 8443;
        hysteria.vpnType = "hysteria2";
        hysteria.hysteria2Password = "hunter2-secret";
        QTest::newRow("hysteria 2 with its own port")
            << hysteria
            << QStringList{"Server IP: hy.example.test:8443", "Server Protocol: Hysteria 2 (UDP/QUIC)",
                           "Server Type: Free", "SNI: hy.example.test", "Auth: configured"}
            << QStringList{"hunter2-secret", "VLESS UUID"};

        // A port of 0 means none was given, so the line returns to the general port 443. A missing
        // password is reported as MISSING, where the row above only says that one is configured.
        Server unset = hysteria;
        unset.hysteria2Port = 0;
        unset.hysteria2Password.reset();
        QTest::newRow("hysteria 2 without port or password")
            << unset << QStringList{"Server IP: hy.example.test:443", "Auth: MISSING"} << QStringList{};
    }

    void vpnStatusDescribesTheServerWithoutItsSecrets()
    {
        QFETCH(Server, server);
        QFETCH(QStringList, expected);
        QFETCH(QStringList, absent);
        _tunnel.publish(VpnStatus::connected);
        _engine.server = server;
        // This flag is what turns the route line into COMPLETE.
        _engine.routesActive = true;
        const QString report = collect();
        const QStringList lines = section(report, "--- VPN Status ---");
        QCOMPARE(lines.value(1), "VPN Connected: true");
        for (const QString& line : expected)
            QVERIFY2(lines.contains(line), qPrintable(line + "\n" + lines.join('\n')));
        // Searched in the whole report and not just in this section, since a secret must not turn
        // up anywhere else either.
        for (const QString& fragment : absent)
            QVERIFY2(!report.contains(fragment), qPrintable(fragment));
        QVERIFY(lines.contains("QUIC Blocking: Enabled"));
        QVERIFY(lines.contains("China Route Install: COMPLETE"));
    }

    void verdictFollowsTheTwoViews_data()
    {
        QTest::addColumn<bool>("connected");
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("foreign");
        QTest::addColumn<QString>("china");
        QTest::addColumn<QString>("host");
        QTest::addColumn<bool>("installing");
        QTest::addColumn<QStringList>("verdict");

        // Foreign traffic seen at node went through the VPN, and China traffic seen at home stayed
        // outside it. The rows combine these two addresses with mode, connection and server host.
        const QString node = "203.0.113.5";
        const QString home = "198.51.100.20";
        QTest::newRow("disconnected") << false << "smart" << home << home << "" << false
                                      << QStringList{"Smart Mode bypass: N/A (VPN not connected — connect first to test bypass)"};
        QTest::newRow("smart, split") << true << "smart" << node << home << node << false
                                      << QStringList{"Smart Mode bypass: OK (China traffic bypasses VPN, foreign traffic uses VPN)"};
        // Equal views in smart mode mean that China traffic also takes the tunnel. While routes
        // are still being installed this is reported as warming up; the next row has the same
        // views with installation over and gets NOT WORKING.
        QTest::newRow("smart, same while installing")
            << true << "smart" << node << node << node << true
            << QStringList{"Smart Mode bypass: STILL WARMING UP (China route installation is in progress — only the coarse /8 "
                           "blocks are active so far, so China traffic outside them is still using the VPN node 203.0.113.5. "
                           "Re-run this report once installation completes.)"};
        QTest::newRow("smart, same") << true << "smart" << node << node << node << false
                                     << QStringList{"Smart Mode bypass: NOT WORKING (China traffic is going through the VPN node "
                                                    "203.0.113.5 instead of the local connection)"};
        // With no server to compare against, the egress check is left out and the verdict rests on
        // the difference between the two views.
        QTest::newRow("smart, no server known") << true << "smart" << node << home << "" << false
                                                << QStringList{"Smart Mode bypass: OK (China traffic bypasses VPN, foreign traffic uses VPN)"};
        // The installing flag is set here on purpose: it must not alter the verdict in global
        // mode.
        QTest::newRow("global, same") << true << "global" << node << node << node << true
                                      << QStringList{"Global Mode routing: OK (all traffic goes through VPN, both views show VPN node IP)"};
        // The views are split, which is right for smart mode but wrong for global, so the negative
        // verdict shows which of the two an unknown mode falls into.
        QTest::newRow("unknown mode counts as global")
            << true << "fancy" << node << home << node << false
            << QStringList{"Global Mode routing: NOT WORKING (China traffic is bypassing VPN — should go through VPN node)"};
        // The foreign view is not the address of the server, so traffic leaves outside the tunnel,
        // and that finding replaces the usual verdict. The China view differs from the foreign one
        // here; the next row makes them equal and gains a second line.
        QTest::newRow("egress elsewhere") << true << "smart" << home << "198.51.100.99" << node << false
                                          << QStringList{"Tunnel egress: BROKEN (foreign traffic exits as 198.51.100.20, not via the "
                                                         "connected node 203.0.113.5 — traffic is bypassing the VPN entirely)"};
        QTest::newRow("egress elsewhere, same views")
            << true << "smart" << home << home << node << false
            << QStringList{"Tunnel egress: BROKEN (foreign traffic exits as 198.51.100.20, not via the connected node 203.0.113.5 "
                           "— traffic is bypassing the VPN entirely)",
                           "Smart Mode bypass: cannot be evaluated while the tunnel is bypassed"};
        QTest::newRow("host given by name") << true << "global" << node << node << "node.example.test" << false
                                            << QStringList{"Tunnel egress: BROKEN (foreign traffic exits as 203.0.113.5, not via the "
                                                           "connected node node.example.test — traffic is bypassing the VPN entirely)",
                                                           "Smart Mode bypass: cannot be evaluated while the tunnel is bypassed"};
        // A verdict needs both views. If either lookup finds nothing, no verdict line is written,
        // not even the N/A line for a missing connection.
        QTest::newRow("no China view") << true << "smart" << node << "" << node << false << QStringList{};
        QTest::newRow("no foreign view") << false << "smart" << "" << home << "" << false << QStringList{};
    }

    void verdictFollowsTheTwoViews()
    {
        QFETCH(bool, connected);
        QFETCH(QString, mode);
        QFETCH(QString, foreign);
        QFETCH(QString, china);
        QFETCH(QString, host);
        QFETCH(bool, installing);
        QFETCH(QStringList, verdict);
        if (connected)
            connectTo(host);
        // connectTo has set a server with an empty host by now; clearing it gives the case of a
        // connected tunnel whose server is unknown.
        if (host.isEmpty())
            _engine.server.reset();
        _engine.routesInstalling = installing;
        _routingMode = mode;
        answerViews(foreign, china);
        const QString report = collect();
        QCOMPARE(verdictLines(report), verdict);
        const QStringList lines = section(report, "--- Public IP Address ---");
        if (foreign.isEmpty())
            QCOMPARE(lines.value(2), "  Unable to retrieve");
        else
            QCOMPARE(lines.mid(2, 2), (QStringList{"  Public IP: " + foreign, "  Source: " + origin(1) + "/echo-a"}));
    }

    void addressLookupsMoveOnPastSlowRefusedAndUnusableAnswers()
    {
        // Three foreign answers in order: one past the time limit, one with a valid address but
        // status 403, and one padded with blanks that is trimmed and accepted. The address
        // reported must be the third, which proves that neither of the others was used.
        _backend->setAnswer("/echo-a", plain("203.0.113.1").after(collectorSlowAnswer));
        _backend->setAnswer("/echo-b", plain("203.0.113.2", 403));
        _backend->setAnswer("/ip", plain("  203.0.113.3 \n"));
        // The China answers fail by content: a loopback address, a link-local address and bytes
        // without any address. Each is well delivered, so only the check of the extracted address
        // makes the lookup move on to the fourth probe.
        _backend->setAnswer("/cityjson", plain("var x = {\"cip\": \"127.0.0.1\"};"));
        _backend->setAnswer("/", plain("your address is 169.254.10.10"), 2);
        _backend->setAnswer("/help/getip.php", plain("\x01\xff garbage without any address"));
        _backend->setAnswer("/IPShare/info", Answer::json(Json{{"ip", "198.51.100.8"}}));
        // The text of the tunnel's own egress check is copied into the report as it stands.
        _tunnel.egress = "inconclusive";
        const QStringList lines = section(collect(), "--- Public IP Address ---");
        QCOMPARE(lines.mid(1, 6), (QStringList{"Foreign view (expected: VPN node IP):", "  Public IP: 203.0.113.3",
                                               "  Source: " + origin(1) + "/ip",
                                               "China view (expected: local home IP in Smart Mode, VPN node IP in Global Mode):",
                                               "  Public IP: 198.51.100.8", "  Source: " + origin(2) + "/IPShare/info"}));
        QVERIFY(lines.contains("Smart Mode bypass: N/A (VPN not connected — connect first to test bypass)"));
        QVERIFY(lines.contains("App egress check: inconclusive"));
    }

    void disconnectedReportCarriesItsNotes()
    {
        _backend->setAnswer("/search", Answer::dropped());
        // The body has exactly the size the probe asks for, so the line must read 2.00 MB and
        // carry no mark of truncation.
        _backend->setAnswer("/__down", Answer::raw(200, QByteArray(qsizetype(ProbeFigures::downloadBytes), 'x'), "application/octet-stream"));
        _routingMode = "global";
        const QString report = collect();
        QVERIFY(section(report, "--- VPN Status ---").contains("VPN Server: Not connected"));
        const QStringList lines = section(report, "--- Connectivity Test ---");
        QCOMPARE(lines.mid(1, 3), (QStringList{"Note: VPN is not connected. Connectivity tests may fail in restricted networks.",
                                               "If you are in China or a restricted region, please connect to VPN first.", ""}));
        const qsizetype search = lines.indexOf(origin(1) + "/search:");
        QVERIFY(search > 0);
        QCOMPARE(lines.mid(search + 1, 2), (QStringList{"  Status: TIMEOUT or ERROR", "  Note: This is expected without VPN in restricted networks"}));
        // The wording of the error comes from the network layer and may vary, so only its prefix
        // is fixed.
        QVERIFY(lines.at(search + 3).startsWith("  Error: "));
        QVERIFY(lines.contains("Chinese sites (Global Mode: should route via VPN, show VPN node IP):"));
        const qsizetype probe = lines.indexOf("Throughput probe (2MB download, direct - VPN not connected):");
        QVERIFY(probe > 0);
        QVERIFY2(lines.at(probe + 1).startsWith("  Downloaded 2.00 MB in "), qPrintable(lines.at(probe + 1)));
        QVERIFY(!lines.at(probe + 1).contains("truncated"));
        QCOMPARE(lines.at(probe + 2), "");
    }

    void throughputProbeFailuresBecomeTheirLines_data()
    {
        QTest::addColumn<Answer>("answer");
        QTest::addColumn<QString>("line");
        QTest::newRow("403") << plain("denied", 403) << "  Probe unavailable (HTTP 403)";
        // The headers and 5000 of the 100000 bytes arrive, then nothing more. The step limit
        // therefore also runs between pieces of data, and the message differs from that of a
        // server which never answers, as in the next row.
        QTest::newRow("stalls mid-body") << Answer::raw(200, QByteArray(100000, 'x'), "application/octet-stream").stallingAfter(5000)
                                         << "  Probe failed: no data for " + QString::number(collectorProbeStep.count()) + " ms";
        QTest::newRow("no answer") << plain("late").after(collectorSlowAnswer) << "  Probe failed: no answer within " + QString::number(collectorProbeStep.count()) + " ms";
        QTest::newRow("dropped") << Answer::dropped() << "  Probe failed: ";
        // 1000 bytes are about 0.001 MB and print as 0.00. The transfer ends normally, yet it is
        // marked as truncated because it is shorter than the size asked for.
        QTest::newRow("short body") << Answer::raw(200, QByteArray(1000, 'x'), "application/octet-stream")
                                    << "  Downloaded 0.00 MB in ";
    }

    void throughputProbeFailuresBecomeTheirLines()
    {
        QFETCH(Answer, answer);
        QFETCH(QString, line);
        connectTo("203.0.113.5");
        _backend->setAnswer("/__down", answer);
        const QStringList lines = section(collect(), "--- Connectivity Test ---");
        const qsizetype probe = lines.indexOf("Throughput probe (2MB download, via tunnel):");
        QVERIFY(probe > 0);
        QVERIFY2(lines.value(probe + 1).startsWith(line), qPrintable(lines.value(probe + 1)));
        // Only a download that delivered a body is followed by a verdict on the speed; a failure
        // line is followed directly by the empty line.
        if (line.startsWith("  Downloaded")) {
            QVERIFY(lines.value(probe + 1).endsWith(" (truncated by timeout)"));
            QVERIFY(lines.value(probe + 2).startsWith("  VERDICT: "));
        } else {
            QCOMPARE(lines.value(probe + 2), "");
        }
    }

    void networkSectionListsAdaptersAndFlagsConflictingOnes()
    {
        // The entries cover what the section leaves out: link-local addresses of both families,
        // the loopback adapter, and Wi-Fi, which disappears because its only address is
        // link-local. Tailscale and ZeroTier are flagged as conflicting, while the app's own
        // tunnel adapter is listed without a warning.
        _interfaces->entries = {
            {"Ethernet", {"192.168.1.10", "fe80::1c2d:3e4f:5a6b:7c8d", "2001:db8::10"}},
            {"Loopback Pseudo-Interface 1", {"127.0.0.1", "::1"}},
            {"Quorvia-tun", {"10.8.0.2"}},
            {"Tailscale", {"100.64.0.7"}},
            {"ZeroTier One [8056c2e21c]", {"10.147.17.5", "169.254.3.3"}},
            {"Wi-Fi", {"169.254.20.1"}},
        };
        const QStringList lines = section(collect(), "--- Network Information ---");
        // The whole section is compared, so an extra adapter or a changed order fails as surely as
        // a missing line.
        QCOMPARE(lines, (QStringList{"--- Network Information ---",
                                     "Interface: Ethernet", "  IPv4: 192.168.1.10", "  IPv6: 2001:db8::10",
                                     "Interface: Quorvia-tun", "  IPv4: 10.8.0.2",
                                     "Interface: Tailscale", "  IPv4: 100.64.0.7",
                                     "Interface: ZeroTier One [8056c2e21c]", "  IPv4: 10.147.17.5",
                                     "",
                                     "⚠ 检测到冲突的VPN/虚拟网络适配器 (Conflicting VPN adapters detected):",
                                     "  → Tailscale", "  → ZeroTier One [8056c2e21c]",
                                     "⚠ 这些适配器可能导致下载中断、网速慢、连接不稳定", "⚠ 建议关闭其他VPN软件或禁用这些适配器",
                                     ""}));
    }

    void failingSectionKeepsItsHeaderWhileTheOthersAreWritten_data()
    {
        QTest::addColumn<bool>("interfacesFail");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("interface list")
            << true << QStringList{"--- Network Information ---", "Network Info Error: interface table unreadable", ""};
        // In its error form the connectivity section has a header that differs from the one in a
        // complete report, and the row looks for that text.
        QTest::newRow("routing mode")
            << false << QStringList{"--- YouTube Connectivity Test ---", "Error running connectivity tests: mode unreadable", ""};
    }

    void failingSectionKeepsItsHeaderWhileTheOthersAreWritten()
    {
        QFETCH(bool, interfacesFail);
        QFETCH(QStringList, expected);
        DiagnosticSources s = sources();
        // Set after sources() was called; it still takes effect because the adapter list is shared
        // and not copied.
        _interfaces->failing = interfacesFail;
        if (!interfacesFail)
            s.routingMode = []() -> QString { throw std::runtime_error("mode unreadable"); };
        const QString report = collect("ann@example.org", s);
        QCOMPARE(section(report, expected.first()), expected);
        // More than two lines are required, so a section holding just its header and the closing
        // blank does not pass.
        for (const char* other : {"--- System Information ---", "--- VPN Status ---", "--- Application Logs ---"})
            QVERIFY2(section(report, other).size() > 2, other);
        QVERIFY(report.endsWith(QString(25, '=') + "\n"));
    }

    void logTailsKeepTheLast500Lines_data()
    {
        QTest::addColumn<int>("lineCount");
        QTest::addColumn<int>("firstKept");
        QTest::newRow("10 lines") << 10 << 1;
        // The last 500 of 2000 lines start at 2000 - 500 + 1 = 1501. The ten-line row is under the
        // limit and is kept whole.
        QTest::newRow("2000 lines") << 2000 << 1501;
    }

    void logTailsKeepTheLast500Lines()
    {
        QFETCH(int, lineCount);
        QFETCH(int, firstKept);
        QStringList written;
        for (int i = 1; i <= lineCount; ++i)
            written << "entry " + QString::number(i);
        QDir().mkpath(_platform->paths().documentsDir());
        QFile log(QDir(_platform->paths().documentsDir()).filePath("vpn_log.txt"));
        QVERIFY(log.open(QIODevice::WriteOnly));
        // Joined without a final newline, so the tail ends on the last entry and no blank line
        // comes before the end marker.
        log.write(written.join('\n').toUtf8());
        log.close();

        const QStringList lines = section(collect(), "--- Application Logs ---");
        QCOMPARE(lines.value(1), "startup_log.txt not found");
        const qsizetype begin = lines.indexOf("=== VPN Connection Log (vpn_log.txt) ===");
        const qsizetype end = lines.indexOf("=== End VPN Connection Log ===");
        QVERIFY(begin > 0 && end > begin);
        // The lines strictly between the two markers, end - begin - 1 of them. Entry numbers start
        // at 1 and list indexes at 0, hence firstKept - 1.
        QCOMPARE(lines.mid(begin + 1, end - begin - 1), written.mid(firstKept - 1));
        // A missing debug log is passed over in silence, unlike the other two logs, which get a
        // "not found" line.
        QVERIFY(!lines.join('\n').contains("Debug Log"));
    }

    void logsAreFramedOrNamedWhenMissing()
    {
        QDir().mkpath(_platform->paths().logDir());
        QFile startup(QDir(_platform->paths().logDir()).filePath("startup_log.txt"));
        QVERIFY(startup.open(QIODevice::WriteOnly));
        startup.write("[2024-05-01T09:30:00] started\n");
        startup.close();
        const QStringList lines = section(collect(), "--- Application Logs ---");
        // The newline at the end of the file shows up as the empty line before the end marker.
        QCOMPARE(lines.mid(1, 4), (QStringList{"=== Startup Log (startup_log.txt) ===", "[2024-05-01T09:30:00] started", "",
                                               "=== End Startup Log ==="}));
        // The report gives the path with the separators of the platform, so the expected text is
        // converted in the same way.
        const QString vpnPath = QDir::toNativeSeparators(QDir(_platform->paths().documentsDir()).filePath("vpn_log.txt"));
        QVERIFY(lines.contains("vpn_log.txt not found at: " + vpnPath));
    }

    void debugLogIsCopiedWithInvalidBytesReplaced()
    {
        QDir().mkpath(_platform->paths().applicationSupportDir());
        QFile debug(QDir(_platform->paths().applicationSupportDir()).filePath("debug_log.txt"));
        QVERIFY(debug.open(QIODevice::WriteOnly));
        // The byte 0xff cannot occur in UTF-8. It must turn into one replacement character without
        // losing the text around it.
        debug.write("first\nbad \xff byte");
        debug.close();
        const QStringList lines = section(collect(), "--- Application Logs ---");
        const qsizetype begin = lines.indexOf("=== Debug Log (debug_log.txt) ===");
        QVERIFY(begin > 0);
        QCOMPARE(lines.mid(begin + 1, 4), (QStringList{"first", "bad " + QString(QChar::ReplacementCharacter) + " byte",
                                                       "=== End Debug Log ===", ""}));
    }

    void systemSectionCopiesTheSetVariablesInOrder()
    {
        // Set in the opposite order to the one expected below, which shows that the report follows
        // its own list and not the order of setting.
        const ScopedVariable mtu("QV_TUN_MTU", "1400");
        const ScopedVariable quic("QV_BLOCK_QUIC", "1");
        // Cleared in case the machine running the test has it; an unset variable must be left out,
        // not printed with an empty value.
        const ScopedVariable bypass("QV_BYPASS_RATE_LIMIT_PROXY", std::nullopt);
        const QStringList lines = section(collect(), "--- System Information ---");

        QVERIFY(lines.value(1).startsWith("Number of Processors: "));
        QVERIFY(lines.value(2).startsWith("Locale: "));
        QCOMPARE(lines.value(3), "Environment Variables:");
        const qsizetype quicLine = lines.indexOf("  QV_BLOCK_QUIC: 1");
        QVERIFY(quicLine > 3);
        QCOMPARE(lines.indexOf("  QV_TUN_MTU: 1400"), quicLine + 1);
        QVERIFY(!lines.join('\n').contains("QV_BYPASS_RATE_LIMIT_PROXY"));
        QCOMPARE(lines.last(), "");
    }

    void fileNameKeepsTheShapeOfTheEmail_data()
    {
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("part");
        QTest::newRow("plain") << "ann@example.org" << "ann_example_org";
        QTest::newRow("hostile") << "a/b\\c:d@x.com" << "a_b_c_d_x_com";
        // Each unsuitable character becomes one underscore, with no merging: the six of "../../"
        // give six, and the seven between "evil" and "x" give seven.
        QTest::newRow("climbing") << "../../evil*?<>|\"@x" << "______evil_______x";
    }

    void fileNameKeepsTheShapeOfTheEmail()
    {
        QFETCH(QString, email);
        QFETCH(QString, part);
        const std::optional<QString> path = runTask(LogCollector::collectLogs(email, sources()));
        QVERIFY(path);
        const QFileInfo info(*path);
        // The folder is checked apart from the name, since an address that climbs upwards must not
        // move the report elsewhere.
        QCOMPARE(info.absolutePath(), QFileInfo(_platform->paths().temporaryDir()).absoluteFilePath());
        // After the date, the time and the address comes a further part that must not be empty and
        // may hold neither an underscore nor a path separator.
        QVERIFY2(QRegularExpression("^log_win_\\d{8}_\\d{6}_" + QRegularExpression::escape(part) + "_[^_/\\\\]+\\.txt$")
                     .match(info.fileName()).hasMatch(),
                 qPrintable(info.fileName()));
        QVERIFY(info.exists());
        QFile file(*path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // Only the file name is altered; inside the report the address stands as it was given.
        QVERIFY(file.readAll().contains(("Email: " + email).toUtf8()));
    }

    void unwritableReportGivesNothing()
    {
        const auto saved = PlatformContext::current().paths;
        FixedPaths::Folders folders = FixedPaths::under(_platform->root());
        // A file where the folder should be.
        folders.temporary = _platform->root() + "/not-a-folder";
        QFile blocker(folders.temporary);
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        PlatformContext::current().paths = std::make_shared<FixedPaths>(folders);
        ConsoleCapture console(false);
        const std::optional<QString> path = runTask(LogCollector::collectLogs("ann@example.org", sources()));
        // Restored before the first check on the result, because a failing QVERIFY returns at once
        // and would leave later tests with the unusable folder.
        PlatformContext::current().paths = saved;
        QVERIFY(!path);
        QVERIFY(console.contains("LogCollector: Failed to collect logs: "));
    }

    void deleteLogFileRemovesTheReportAndIgnoresAMissingOne()
    {
        const std::optional<QString> path = runTask(LogCollector::collectLogs("ann@example.org", sources()));
        QVERIFY(path && QFile::exists(*path));
        // Capture begins after the report is built, so the list holds nothing but the output of
        // the deletion.
        ConsoleCapture console(false);
        runTask(LogCollector::deleteLogFile(*path));
        QVERIFY(!QFile::exists(*path));
        QCOMPARE(console.lines(), QStringList{"LogCollector: Log file deleted: " + *path});
        // The second call finds no file; it must neither fail nor print, so the count stays at
        // one.
        runTask(LogCollector::deleteLogFile(*path));
        QCOMPARE(console.lines().size(), 1);
    }
};

QV_REGISTER_TEST(LogCollectorTest)
#include "LogCollectorTest.moc"
