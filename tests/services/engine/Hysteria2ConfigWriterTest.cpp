/*
 * Compares the YAML that Hysteria2ConfigWriter builds from a Server record with text put together
 * from fixed pieces: head, optional bandwidth, tail and optional port hopping. Passwords and SNI
 * names may hold any of the odd characters tried here, because they are escaped inside double
 * quotes. A host, port or port range that does not fit is refused instead: build() returns nothing
 * and writes one log line. The tests collect those lines in _log, which init() empties before each
 * run, so refusals can be counted.
 */
#include "services/engine/Hysteria2ConfigWriter.h"
#include "support/TestRegistry.h"

#include <QRegularExpression>
#include <QTest>

namespace {
// The two ports differ, as do the host and the SNI, so the output shows which field was used.
Server hysteriaServer()
{
    Server server;
    server.id = "h1";
    server.name = "Hy";
    server.host = "hy.example.test";
    server.port = 8443;
    server.vpnType = "hysteria2";
    server.hysteria2Password = "s3cret";
    server.hysteria2Port = 9443;
    server.hysteria2Sni = "sni.example.test";
    return server;
}

// Holds the hysteria port 9443, not the record port 8443. Tests that expect another port replace
// ":9443" in a copy.
const QString head = "server: \"hy.example.test:9443\"\n"
                     "auth: \"s3cret\"\n"
                     "tls:\n"
                     "  sni: \"sni.example.test\"\n"
                     "  insecure: false\n";
// The listen port has to match the 10808 that the tests pass to build().
const QString tail = "socks5:\n"
                     "  listen: 127.0.0.1:10808\n"
                     "fastOpen: true\n";
// The client reads the hop interval under transport.udp only.
const QString hopping = "transport:\n"
                        "  udp:\n"
                        "    hopInterval: 10s\n";

// Every line is one of the document's own keys or an indented child: nothing a server field
// holds can start a line of its own.
bool onlyKnownKeys(const QString& yaml)
{
    static const QRegularExpression known(
        "^(server: \"|auth: \"|tls:$|  sni: \"|  insecure: false$|bandwidth:$|  up: \\d+ mbps$|  down: \\d+ mbps$|"
        "socks5:$|  listen: 127\\.0\\.0\\.1:\\d+$|fastOpen: true$|transport:$|  udp:$|    hopInterval: 10s$)");
    // A document that ends with a line feed leaves one empty string at the end of the split, and
    // the check below insists on it.
    const QStringList lines = yaml.split('\n');
    if (!lines.last().isEmpty())
        return false;
    // Stops before that last empty string, which matches no known key.
    for (qsizetype i = 0; i + 1 < lines.size(); ++i)
        if (!known.match(lines[i]).hasMatch())
            return false;
    return true;
}
} // namespace

class Hysteria2ConfigWriterTest : public QObject
{
    Q_OBJECT

    QStringList _log;
    // The callback keeps a pointer to this test object, so a writer must not outlive it. Each call
    // makes a new writer, but they share the one _log.
    Hysteria2ConfigWriter writer()
    {
        return Hysteria2ConfigWriter([this](const QString& line) { _log << line; });
    }

private slots:
    void init() { _log.clear(); }

    void writesTheDocument_data()
    {
        QTest::addColumn<qint64>("bandwidth");
        QTest::addColumn<qint64>("recordUp");
        QTest::addColumn<qint64>("recordDown");
        QTest::addColumn<QString>("expected");
        QTest::newRow("no bandwidth at all") << qint64(0) << qint64(0) << qint64(0) << head + tail;
        // A direction without a value gets no line of its own, and without either the whole
        // bandwidth block is left out, as in the row above.
        QTest::newRow("upload only") << qint64(0) << qint64(50) << qint64(0)
                                     << head + "bandwidth:\n  up: 50 mbps\n" + tail;
        QTest::newRow("both from the record") << qint64(0) << qint64(50) << qint64(200)
                                              << head + "bandwidth:\n  up: 50 mbps\n  down: 200 mbps\n" + tail;
        // One figure serves both directions: 20 replaces the record's 50 up and 200 down.
        QTest::newRow("figure wins over the record") << qint64(20) << qint64(50) << qint64(200)
                                                     << head + "bandwidth:\n  up: 20 mbps\n  down: 20 mbps\n" + tail;
    }

    void writesTheDocument()
    {
        QFETCH(qint64, bandwidth);
        QFETCH(qint64, recordUp);
        QFETCH(qint64, recordDown);
        QFETCH(QString, expected);
        Server server = hysteriaServer();
        // A zero in the table leaves the field unset, so those rows test a missing value and not a
        // stored zero.
        if (recordUp)
            server.hysteria2UpMbps = recordUp;
        if (recordDown)
            server.hysteria2DownMbps = recordDown;
        QCOMPARE(writer().build(server, bandwidth, 10808), expected);
    }

    void portRangeHopsPorts()
    {
        Server server = hysteriaServer();
        // The range takes the place of the single port in the server line, and the hop interval is
        // added after the tail.
        server.hysteria2PortRange = "20000-30000";
        QCOMPARE(writer().build(server, 0, 10808),
                 QString(head).replace(":9443", ":20000-30000") + tail + hopping);
        // A lone number is no range: the document keeps port 9443 and gets no hopping block. The
        // empty text below does the same.
        server.hysteria2PortRange = "20000";
        QCOMPARE(writer().build(server, 0, 10808), head + tail);
        server.hysteria2PortRange = "";
        QCOMPARE(writer().build(server, 0, 10808), head + tail);
    }

    void portZeroFallsBackToTheRecordPort()
    {
        Server server = hysteriaServer();
        // Zero counts as not set, so the record port 8443 is used; the reset further down leads to
        // the same port.
        server.hysteria2Port = 0;
        QCOMPARE(writer().build(server, 0, 10808), QString(head).replace(":9443", ":8443") + tail);
        server.hysteria2Port.reset();
        // An empty SNI falls back to the host name, while a missing password still gives an auth
        // line with an empty text.
        server.hysteria2Sni = "";
        server.hysteria2Password.reset();
        QCOMPARE(writer().build(server, 0, 10808),
                 "server: \"hy.example.test:8443\"\nauth: \"\"\ntls:\n  sni: \"hy.example.test\"\n  insecure: false\n" + tail);
    }

    void portOutsideTheRangeGivesNoDocument_data()
    {
        QTest::addColumn<qint64>("hysteriaPort");
        QTest::addColumn<int>("recordPort");
        // The record port is valid here, but the fallback is only for a port that is zero or
        // missing: 70000 is refused, not replaced.
        QTest::newRow("hysteria port above 65535") << qint64(70000) << 8443;
        // In this row and the ones below, the zero makes the writer turn to the record port, which
        // is then the one out of range.
        QTest::newRow("record port 0") << qint64(0) << 0;
        QTest::newRow("record port negative") << qint64(0) << -5;
        QTest::newRow("record port above 65535") << qint64(0) << 65536;
    }

    void portOutsideTheRangeGivesNoDocument()
    {
        QFETCH(qint64, hysteriaPort);
        QFETCH(int, recordPort);
        Server server = hysteriaServer();
        server.hysteria2Port = hysteriaPort;
        server.port = recordPort;
        QCOMPARE(writer().build(server, 0, 10808), std::nullopt);
        QCOMPARE(_log.size(), 1);
        server.hysteria2PortRange = "1-65535"; // a range replaces the single port
        // Both unusable ports are still set, so this succeeds only because they are not looked at
        // once there is a range.
        QVERIFY(writer().build(server, 0, 10808).has_value());
    }

    void movedSocksPortIsTheListenPort()
    {
        // Only the listen line follows the port argument; the rest of the document is unchanged.
        QCOMPARE(writer().build(hysteriaServer(), 0, 10818), head + QString(tail).replace("10808", "10818"));
    }

    void hostileTextsStayInsideTheirScalars_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("sni");
        QTest::addColumn<QString>("authLine");
        QTest::addColumn<QString>("sniLine");
        // Both characters get a backslash in front: a"b\c is written as a\"b\\c, so the quote
        // cannot end the text early.
        QTest::newRow("quote and backslash") << "a\"b\\c" << "s\\\"" << "auth: \"a\\\"b\\\\c\"" << "  sni: \"s\\\\\\\"\"";
        // Line breaks become the two characters \n or \r inside the quotes. Left as they are, they
        // would add a second socks5 block and another fastOpen line.
        QTest::newRow("line breaks add no key") << "x\"\nsocks5:\n  listen: 0.0.0.0:1" << "y\r\nfastOpen: false"
                                                << "auth: \"x\\\"\\nsocks5:\\n  listen: 0.0.0.0:1\""
                                                << "  sni: \"y\\r\\nfastOpen: false\"";
        // Other control characters are written as \x with two hex digits. U+2028 and U+0085 are
        // line breaks to some YAML readers and have escapes of their own, \L and \N. The NUL is
        // added as a QChar because it would end a string literal.
        QTest::newRow("control characters") << QString("t\tb") + QChar(0) + QChar(0x1b) + QChar(0x7f) << QString(QChar(0x2028)) + QChar(0x85)
                                            << "auth: \"t\\tb\\x00\\x1B\\x7F\"" << "  sni: \"\\L\\N\"";
        // Letters outside ASCII need no escape and stay readable.
        QTest::newRow("unicode kept") << "密码" << "例子.test" << "auth: \"密码\"" << "  sni: \"例子.test\"";
    }

    void hostileTextsStayInsideTheirScalars()
    {
        QFETCH(QString, password);
        QFETCH(QString, sni);
        QFETCH(QString, authLine);
        QFETCH(QString, sniLine);
        Server server = hysteriaServer();
        server.hysteria2Password = password;
        server.hysteria2Sni = sni;
        const auto yaml = writer().build(server, 0, 10808);
        QVERIFY(yaml);
        QVERIFY2(onlyKnownKeys(*yaml), qPrintable(*yaml));
        const QStringList lines = yaml->split('\n');
        // The fixed indexes follow the order in head: server, auth, tls, sni. A raw line break in
        // the password would push the sni line away from index 3.
        QCOMPARE(lines[1], authLine);
        QCOMPARE(lines[3], sniLine);
        QVERIFY(_log.isEmpty()); // the password never reaches the log
    }

    void unsafeHostOrRangeGivesNoDocument_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("range");
        QTest::newRow("host with a quote") << "h\"x.test" << "";
        QTest::newRow("host with a line break") << "h.test\nauth: x" << "";
        // The port is joined to the host with a colon, so a host may not bring one along.
        QTest::newRow("host with a colon") << "h.test:1" << "";
        QTest::newRow("empty host") << "" << "";
        // Text made of number groups has to be a full IPv4 address; it is not accepted as a host
        // name instead. The three groups below fail for the same reason.
        QTest::newRow("address group above 255") << "203.0.113.256" << "";
        QTest::newRow("three groups") << "10.0.1" << "";
        QTest::newRow("range with letters") << "hy.example.test" << "1000-2000x";
        QTest::newRow("range with a line break") << "hy.example.test" << "1000-2000\nauth: x";
        QTest::newRow("range list") << "hy.example.test" << "1000-2000,3000";
        QTest::newRow("half range") << "hy.example.test" << "-2000";
        // Both ends must lie between 1 and 65535, and the start may not be above the end, as the
        // next rows show.
        QTest::newRow("range starting at port 0") << "hy.example.test" << "0-99";
        QTest::newRow("range ending above 65535") << "hy.example.test" << "30000-99999";
        QTest::newRow("range from 0 to 99999") << "hy.example.test" << "0-99999";
        QTest::newRow("range running backwards") << "hy.example.test" << "30000-20000";
        // Too long even for a 64-bit integer, so the range must be refused and not wrap round to
        // some valid port.
        QTest::newRow("range with a 21-digit start") << "hy.example.test" << "123456789012345678901-20000";
        // In a regular expression a plain $ also matches just before a final line feed, so a
        // pattern ending in it would let this name through.
        QTest::newRow("name ending in a line feed") << "a.com\n" << "";
        QTest::newRow("address ending in a line feed") << "203.0.113.7\n" << "";
        QTest::newRow("address group ending in a line feed") << "203.0.113\n.7" << "";
        QTest::newRow("address ending in a blank") << "203.0.113.7 " << "";
        QTest::newRow("name with a tab") << "a.com\t" << "";
        QTest::newRow("name with NUL") << QString("a") + QChar(0) + ".com" << "";
        QTest::newRow("name with next-line") << QString("a.com") + QChar(0x85) << "";
        QTest::newRow("range ending in a line feed") << "hy.example.test" << "1-2\n";
        QTest::newRow("range starting with a line feed") << "hy.example.test" << "\n1-2";
        QTest::newRow("range with a carriage return") << "hy.example.test" << "1-2\r";
    }

    void unsafeHostOrRangeGivesNoDocument()
    {
        QFETCH(QString, host);
        QFETCH(QString, range);
        Server server = hysteriaServer();
        server.host = host;
        // Host rows leave the range unset, so the host alone is the reason for the refusal.
        if (!range.isEmpty())
            server.hysteria2PortRange = range;
        QCOMPARE(writer().build(server, 0, 10808), std::nullopt);
        // One refusal writes exactly one line, even where the value itself contains a line break.
        QCOMPARE(_log.size(), 1);
    }

    void acceptedHosts_data()
    {
        QTest::addColumn<QString>("host");
        QTest::newRow("address") << "203.0.113.7";
        QTest::newRow("name") << "node-1.hy.example.test";
        QTest::newRow("single label") << "localhost";
    }

    void acceptedHosts()
    {
        QFETCH(QString, host);
        // Asks the host check directly, without building a document, so a failure here points at
        // the check alone.
        QVERIFY(Hysteria2ConfigWriter::isHostNameOrIpv4(host));
    }
};

QV_REGISTER_TEST(Hysteria2ConfigWriterTest)
#include "Hysteria2ConfigWriterTest.moc"
