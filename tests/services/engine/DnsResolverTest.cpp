/*
 * Runs DnsResolver against a fake system resolver and a fake web backend that plays three DNS over
 * HTTPS providers. A name goes to the system resolver first; if that fails, times out or gives an
 * unacceptable address, the providers are tried in their configured order until one answer is
 * accepted. Tests script the answers, call resolve() and then check the result together with the
 * recorded requests, pollution events and console text. The platform, the backend and the
 * resolver's time bounds are set once and shared, so init() clears the scripts and records before
 * every test.
 */
#include "platform/PlatformContext.h"
#include "services/engine/DnsResolver.h"
#include "support/ConsoleCapture.h"
#include "support/FakeHostNameResolver.h"
#include "support/TestBounds.h"
#include "support/TestCoro.h"
#include "support/TestPlatform.h"
#include "support/TestRegistry.h"
#include "support/backend/FakeBackend.h"

#include "base/Async.h"

#include <QElapsedTimer>
#include <QScopeGuard>
#include <QTest>

namespace {
// Several checks spell this name out in expected console lines and queries, and one row varies its
// letter case, so a change here has to be made there too.
const QString host = QStringLiteral("api.quorvia.test");

// A DNS JSON answer naming `name` with the records given as {type, data}.
FakeBackend::Answer dohAnswer(const QString& name, const QList<std::pair<int, QString>>& records)
{
    Json answer = Json::array();
    for (const auto& [type, data] : records)
        answer.push_back({{"name", name.toStdString()}, {"type", type}, {"TTL", 300}, {"data", data.toStdString()}});
    // The name goes into the Question and into every record alike. A test that needs a reply
    // without a Question, or with data that is not text, has to build its JSON by hand.
    return FakeBackend::Answer::json({{"Status", 0}, {"Question", Json::array({{{"name", name.toStdString()}, {"type", 1}}})},
                                      {"Answer", answer}});
}

// The index is the provider's number. Google and AliDNS share a path, so the path alone cannot
// tell them apart and provider() passes the number along as well.
const QStringList providerPaths{"/dns-query", "/resolve", "/resolve"};
} // namespace

// Qt Test calls initTestCase() once and init() before each test function and each data row. A slot
// whose name ends in _data supplies the rows for the slot without that ending.
class DnsResolverTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestPlatform> _platform;
    std::unique_ptr<FakeBackend> _backend;
    // Filled by the listener set in initTestCase(), in the order the resolver reports.
    QList<DnsPollutionEvent> _events;

    FakeHostNameResolver& system() { return _platform->hostNameResolver(); }

    // Scripts provider i (0 Cloudflare, 1 Google, 2 AliDNS).
    void provider(int i, FakeBackend::Answer answer) { _backend->setAnswer(providerPaths.at(i), std::move(answer), i); }

    // Runs the coroutine to its end and hands back its result. An empty optional means that no
    // address was obtained, whether after failed lookups or because the name was refused outright.
    std::optional<QString> resolve(const QString& name) { return runTask(DnsResolver::resolveHostname(name), 10000); }

private slots:
    void initTestCase()
    {
        _platform = TestPlatform::install();
        _backend = std::make_unique<FakeBackend>();
        PlatformContext& context = PlatformContext::current();
        _backend->installInto(context);
        // The origin numbers and paths have to agree with what provider() scripts. The order
        // matters too: the tests expect Cloudflare to be asked first and Google to step in when
        // its answer is refused.
        context.dnsOverHttpsEndpoints = {{"Cloudflare", _backend->origin(0) + "/dns-query"},
                                         {"Google", _backend->origin(1) + "/resolve"},
                                         {"AliDNS", _backend->origin(2) + "/resolve"}};
        // System lookup first, DNS over HTTPS query second, both shorter than the defaults so that
        // timeout tests end soon. The setting is static and outlives a test, so a test that
        // changes it has to put it back.
        DnsResolver::setTimings({300ms, 2000ms});
        DnsResolver::setPollutionListener([this](const DnsPollutionEvent& event) { _events << event; });
    }

    void init()
    {
        // Tests read requests().first() or compare exact counts, which works only when nothing is
        // left from the test before.
        _backend->reset();
        system().clear();
        _events.clear();
    }

    void defaults()
    {
        // A freshly built Timings is examined, so the shorter bounds set in initTestCase() do not
        // show here.
        QCOMPARE(DnsResolver::Timings().systemLookup, 3000ms);
        QCOMPARE(DnsResolver::Timings().dohQuery, 5000ms);
        const QList<DnsOverHttpsEndpoint> endpoints = PlatformContext::publicDnsOverHttpsEndpoints();
        QCOMPARE(endpoints.size(), 3);
        QCOMPARE(endpoints.at(0).name, "Cloudflare");
        // The URLs hold addresses instead of host names, so reaching a provider needs no DNS
        // lookup of its own.
        QCOMPARE(endpoints.at(0).url, "https://1.1.1.1/dns-query");
        QCOMPARE(endpoints.at(1).url, "https://8.8.8.8/resolve");
        QCOMPARE(endpoints.at(2).url, "https://223.5.5.5/resolve");
    }

    void aPublicSystemAnswerIsTaken_data()
    {
        QTest::addColumn<QString>("address");
        // 172.15 and 172.32 lie just outside the private block 172.16 to 172.31, and 169.253 just
        // below link-local 169.254. The 100.64 and 198.18 addresses are special-purpose ranges
        // that the resolver nevertheless accepts.
        for (const char* address : {"93.184.216.34", "100.64.1.1", "198.18.0.1", "169.253.1.1", "172.15.0.1", "172.32.0.1"})
            QTest::newRow(address) << QString(address);
    }
    void aPublicSystemAnswerIsTaken()
    {
        QFETCH(QString, address);
        system().answer(host, {address});
        QCOMPARE(resolve(host), address);
        // An accepted system answer ends the work: no provider is asked and no event is raised.
        QVERIFY(_backend->requests().isEmpty());
        QVERIFY(_events.isEmpty());
    }

    void aPollutedSystemAnswerGoesToDnsOverHttps_data()
    {
        QTest::addColumn<QString>("address");
        // An IPv6 address counts as polluted like the private, loopback, link-local and multicast
        // ones, because only IPv4 results are accepted.
        for (const char* address : {"10.1.2.3", "2001:db8::1", "192.168.1.5", "127.0.0.1", "0.1.2.3", "224.0.0.1",
                                    "255.255.255.255", "169.254.3.4", "172.20.0.1"})
            QTest::newRow(address) << QString(address);
    }
    void aPollutedSystemAnswerGoesToDnsOverHttps()
    {
        QFETCH(QString, address);
        system().answer(host, {address, "93.184.216.34"}); // only the first is looked at
        // The provider spells the host with a closing point, as DNS does for a full name, and it
        // must still match the name asked for.
        provider(0, dohAnswer(host + ".", {{1, "104.16.1.1"}}));
        ConsoleCapture console(false);
        QCOMPARE(resolve(host), "104.16.1.1");
        QCOMPARE(_events.size(), 1);
        QCOMPARE(_events.first().method, "standard");
        QCOMPARE(_events.first().suspiciousIP, address);
        QCOMPARE(_events.first().reason, "Resolved to private/invalid IP range");
        QVERIFY(console.contains("DnsResolver: POLLUTION ALERT - "));
        QVERIFY(console.contains("DnsResolver: DoH (Cloudflare) resolved api.quorvia.test -> 104.16.1.1"));
        const FakeBackend::Request request = _backend->requests().first();
        QCOMPARE(request.header("Accept"), "application/dns-json");
        QCOMPARE(request.header("User-Agent"), "Quorvia/1.0");
        QCOMPARE(request.query, "name=api.quorvia.test&type=A");
    }

    void providerAnswers_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<QString>("pollutionMethod"); // empty: none
        // The CNAME record has type 5 and stands first, so the resolver must pass over it to the A
        // record of type 1.
        QTest::newRow("CNAME then A") << "cname" << "104.16.2.2" << "";
        QTest::newRow("A of 127.0.0.1: the next provider") << "loopback" << "8.8.4.4" << "doh:Cloudflare";
        QTest::newRow("another name: the next provider") << "other name" << "8.8.4.4" << "doh:Cloudflare";
        QTest::newRow("another letter case: refused") << "letter case" << "8.8.4.4" << "doh:Cloudflare";
        QTest::newRow("a trailing point: accepted") << "trailing point" << "104.16.4.4" << "";
        // A provider that fails or sends something unreadable is skipped without an event. Events
        // are kept for well-formed answers whose content is suspect.
        QTest::newRow("status 503: the next provider, no event") << "503" << "8.8.4.4" << "";
        QTest::newRow("no Question: refused") << "no question" << "8.8.4.4" << "doh:Cloudflare";
        QTest::newRow("not JSON") << "html" << "8.8.4.4" << "";
        QTest::newRow("data not text") << "numeric data" << "8.8.4.4" << "";
    }
    void providerAnswers()
    {
        QFETCH(QString, kind);
        QFETCH(QString, expected);
        QFETCH(QString, pollutionMethod);
        // Only the entry for the current row is used. QMap::value() gives a default answer for an
        // unknown key instead of failing, so a new row needs its entry here under exactly the same
        // text.
        const QMap<QString, FakeBackend::Answer> answers{
            {"cname", dohAnswer(host, {{5, "edge.quorvia.test."}, {1, "104.16.2.2"}})},
            {"loopback", dohAnswer(host, {{1, "127.0.0.1"}})},
            {"other name", dohAnswer("evil.test", {{1, "104.16.3.3"}})},
            {"letter case", dohAnswer("API.quorvia.test", {{1, "104.16.3.3"}})},
            {"trailing point", dohAnswer(host + "..", {{1, "104.16.4.4"}})},
            {"503", FakeBackend::Answer::json({{"x", 1}}, 503)},
            {"no question", FakeBackend::Answer::json({{"Answer", Json::array()}})},
            {"html", FakeBackend::Answer::raw(200, "<html>", "text/html")},
            {"numeric data", FakeBackend::Answer::json({{"Question", Json::array({{{"name", host.toStdString()}}})},
                                                        {"Answer", Json::array({{{"type", 1}, {"data", 5}}})}})},
        };
        provider(0, answers.value(kind));
        provider(1, dohAnswer(host, {{1, "8.8.4.4"}}));
        // The system resolver has no script and its lookup simply fails. That raises no event, so
        // any event counted below comes from a provider.
        QCOMPARE(resolve(host), expected);
        QCOMPARE(_events.size(), pollutionMethod.isEmpty() ? 0 : 1);
        if (!pollutionMethod.isEmpty()) {
            QCOMPARE(_events.last().method, pollutionMethod);
            // Only the loopback row has a bad address to report. For a wrong or missing name the
            // event is raised without one.
            QCOMPARE(_events.last().suspiciousIP.has_value(), kind == "loopback");
        }
    }

    void allWaysFailing()
    {
        ConsoleCapture console(false);
        QCOMPARE(resolve(host), std::nullopt);
        QVERIFY(console.contains("DnsResolver: Standard DNS failed for api.quorvia.test: Host not found"));
        QVERIFY(console.contains("DnsResolver: All DNS resolution methods failed for api.quorvia.test"));
        // With nothing scripted, three requests mean that the three providers were asked once
        // each, without a retry.
        QCOMPARE(_backend->requests().size(), 3);
    }

    void addressLiteralsAreNotLookedUp_data()
    {
        QTest::addColumn<QString>("literal");
        QTest::addColumn<QString>("expected"); // empty: nothing
        QTest::newRow("loopback") << "127.0.0.1" << "127.0.0.1";
        QTest::newRow("private") << "10.1.2.3" << "10.1.2.3";
        QTest::newRow("public") << "93.184.216.34" << "93.184.216.34";
        QTest::newRow("IPv6") << "2001:db8::1" << "";
        QTest::newRow("IPv6 loopback") << "::1" << "";
    }
    void addressLiteralsAreNotLookedUp()
    {
        QFETCH(QString, literal);
        QFETCH(QString, expected);
        ConsoleCapture console(false);
        const std::optional<QString> result = resolve(literal);
        QCOMPARE(result.value_or(QString()), expected);
        // value_or() above turns a missing result into an empty string, so this line is what tells
        // "nothing" from an empty address.
        QCOMPARE(result.has_value(), !expected.isEmpty());
        QVERIFY(system().lookups().isEmpty());
        QVERIFY(_backend->requests().isEmpty());
        QVERIFY(_events.isEmpty());
        // A refused IPv6 literal is not reported as a failed resolution, since no method was
        // tried.
        QVERIFY(!console.contains("All DNS resolution methods failed"));
    }

    void aLeadingZeroIsNotALiteral()
    {
        // "010.1.1.1" reads as octal to some tools: it is a name to look up, never a route argument.
        QCOMPARE(resolve("010.1.1.1"), std::nullopt);
        // The empty result alone would also fit a literal refused without a lookup, as "::1" is.
        // The recorded lookup shows that the text was treated as a name.
        QCOMPARE(system().lookups(), QStringList{"010.1.1.1"});
    }

    void theQueryNameIsEncoded()
    {
        // Put into the query unescaped, this name would add a second type parameter and lose
        // everything from the # on. The whole text must arrive as the value of name.
        const QString odd = "x.test&type=AAAA#frag";
        QCOMPARE(resolve(odd), std::nullopt);
        const FakeBackend::Request request = _backend->requests().first();
        QCOMPARE(request.queryItems(), (QList<QPair<QString, QString>>{{"name", odd}, {"type", "A"}}));
    }

    void eachBoundIsHonoured()
    {
        // This lookup has to be ended by the 300 ms bound, which the "timed out" console line
        // below confirms.
        system().script(host, {{}, {}, true, Millis(0)});
        const Millis lateAnswer = TestBounds::allow(4000ms); // past the 2 s query bound
        provider(0, dohAnswer(host, {{1, "104.16.1.1"}}).after(lateAnswer));
        provider(1, dohAnswer(host, {{1, "8.8.4.4"}}));
        QElapsedTimer clock;
        clock.start();
        ConsoleCapture console(false);
        // The time goes to 300 ms for the system lookup and 2000 ms for Cloudflare, then Google
        // answers: about 2300 ms, well before Cloudflare's late answer is due.
        QCOMPARE(resolve(host), "8.8.4.4");
        // Coarse timers may fire up to 5 % early, so the two bounds together can end at 2185 ms.
        QVERIFY(clock.elapsed() >= TestBounds::earliest(300ms) + TestBounds::earliest(2000ms));
        QVERIFY(TestBounds::endedBefore(clock.elapsed(), lateAnswer));
        QVERIFY(console.contains("DnsResolver: Standard DNS failed for api.quorvia.test: Host lookup timed out"));
        QVERIFY(console.contains("DnsResolver: DoH query error: "));
    }

    void theCallersShorterBoundCutsTheWholeCall()
    {
        // The resolver's own bounds lie beyond what a loaded machine adds to the caller's.
        const DnsResolver::Timings ownBounds{300ms, TestBounds::allow(2000ms)};
        DnsResolver::setTimings(ownBounds);
        // The guard also runs when a failed check returns early, so later tests do not inherit the
        // longer bound.
        auto restoreBounds = qScopeGuard([] { DnsResolver::setTimings({300ms, 2000ms}); });
        system().script(host, {{}, {}, true, Millis(0)});
        // Cloudflare's answer comes at twice the query bound, so it cannot end the call before the
        // caller's 500 ms do.
        provider(0, dohAnswer(host, {{1, "104.16.1.1"}}).after(2 * ownBounds.dohQuery));
        QElapsedTimer clock;
        clock.start();
        // The outer optional is empty when the caller's bound struck; the inner one would be empty
        // when the name did not resolve. The cut falls about 200 ms into the first provider query,
        // after the 300 ms system lookup.
        const std::optional<std::optional<QString>> result =
            runTask(Async::withTimeout(DnsResolver::resolveHostname(host), 500ms));
        QVERIFY(!result);
        QVERIFY(TestBounds::endedBefore(clock.elapsed(), ownBounds.dohQuery));
    }

    void addressForms_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<bool>("resolved");
        QTest::newRow("three parts") << "1.2.3" << false << false;
        QTest::newRow("a part of 256") << "1.2.3.256" << false << false;
        QTest::newRow("a sign") << "+1.2.3.4" << false << false;
        QTest::newRow("empty part") << "1..3.4" << false << false;
        QTest::newRow("public") << "8.8.8.8" << true << true;
        QTest::newRow("0/8") << "0.0.0.0" << true << false;
        QTest::newRow("224 upward") << "239.1.1.1" << true << false;
        QTest::newRow("172.31") << "172.31.255.255" << true << false;
    }
    void addressForms()
    {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        QFETCH(bool, resolved);
        QCOMPARE(DnsResolver::_isValidIPv4(text), valid);
        QCOMPARE(DnsResolver::_isValidResolvedIP(text), resolved);
    }

    void pollutionEventText()
    {
        DnsPollutionEvent event{host, "doh:Google", "10.0.0.1", "Resolved to private/invalid IP range",
                                DateTime::local(2024, 5, 1, 14, 3, 7, 250)};
        QCOMPARE(event.toString(), "2024-05-01 14:03:07.250: DNS Pollution - api.quorvia.test resolved via doh:Google: "
                                   "Resolved to private/invalid IP range (IP: 10.0.0.1)");
        // Without an address the closing "(IP: ...)" part disappears altogether. The added 125
        // microseconds extend the time from .250 to .250125, and they are printed only when
        // present.
        event.suspiciousIP.reset();
        event.timestamp = DateTime::local(2024, 5, 1, 14, 3, 7, 250, 125);
        QCOMPARE(event.toString(), "2024-05-01 14:03:07.250125: DNS Pollution - api.quorvia.test resolved via doh:Google: "
                                   "Resolved to private/invalid IP range");
    }
};

QV_REGISTER_TEST(DnsResolverTest)
#include "DnsResolverTest.moc"
