/*
 * Drives a real curl, and raw clients where the exact bytes matter, through the running chain of
 * HTTP proxy, rate-limiting relay and microsocks to origins on loopback. init() builds the chain
 * on freshly reserved ports and cleanup() takes it down again, because both proxies are
 * process-wide instances whose state would carry over into the next test. The tests compare bodies
 * byte for byte, look at what the origin received, and check the answers given for refused heads
 * and for a stopped relay.
 */
#include "services/engine/LocalPortSet.h"
#include "services/engine/relay/HttpToSocksProxy.h"
#include "services/engine/relay/RateLimitingProxy.h"
#include "support/ConsoleCapture.h"
#include "support/backend/FakeBackend.h"
#include "support/LoopbackStreamOrigin.h"
#include "support/ProxyProbe.h"
#include "support/RecordingSocket.h"
#include "support/SocksServerProcess.h"
#include "support/TestCoro.h"
#include "support/TestPorts.h"
#include "support/TestRegistry.h"

#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

namespace {
// The same seed gives the same bytes in each run, so a failed comparison can be repeated. The
// buffer may start uninitialized because the loop writes all of it.
QByteArray randomBytes(qsizetype size, quint32 seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator generator(seed);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char(generator.bounded(256));
    return bytes;
}

// The data of a chunked body, or nothing when the framing is broken.
std::optional<QByteArray> dechunk(QByteArray body)
{
    // Eats the body from the front, chunk by chunk: of "5\r\nhello\r\n0\r\n\r\n" it removes 3
    // bytes of size line, takes "hello", removes 7 bytes, then meets size 0 and returns. Whatever
    // follows the zero line is not looked at.
    QByteArray data;
    while (true) {
        const qsizetype lineEnd = body.indexOf("\r\n");
        if (lineEnd < 0)
            return std::nullopt;
        bool ok = false;
        // Chunk sizes are hexadecimal, and a chunk extension after a semicolon is cut off before
        // the number is read.
        const qsizetype size = body.left(lineEnd).split(';').first().toLongLong(&ok, 16);
        if (!ok)
            return std::nullopt;
        body.remove(0, lineEnd + 2);
        if (size == 0)
            return data;
        // The 2 covers the line end behind the data: a chunk that is cut short, even in that line
        // end, counts as broken framing.
        if (body.size() < size + 2)
            return std::nullopt;
        data += body.left(size);
        body.remove(0, size + 2);
    }
}

// The exit code stays -1 when curl did not finish in time, so a check for 0 fails then as well.
struct CurlResult
{
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};
} // namespace

// curl as the browser would use the system proxy: through the HTTP-to-SOCKS proxy, the
// relay and microsocks to loopback origins, with TLS to an HTTPS origin of the fake backend.
class HttpToSocksProxyIntegrationTest : public QObject
{
    Q_OBJECT

    CurlResult curl(QStringList arguments)
    {
        QProcess process;
        process.setProgram(_curl);
        // -sS hides the progress meter but keeps error texts, which the tests print when a run
        // fails. The caller's arguments come after these common ones.
        process.setArguments(QStringList{"-sS", "--max-time", "20", "--noproxy", "", "-x",
                                         QStringLiteral("http://127.0.0.1:%1").arg(_ports.rateLimitHttpPort)} +
                             arguments);
        // The spy exists before the start, so the signal cannot be missed. Waiting on it keeps
        // this thread's event loop turning for the objects that live here, which a blocking
        // waitForFinished() would not.
        QSignalSpy finished(&process, &QProcess::finished);
        process.start();
        // Longer than curl's own limit of 20 seconds, so a stuck transfer normally ends with
        // curl's exit code and message rather than with the empty result.
        if (!finished.wait(30000))
            return {};
        return {process.exitCode(), process.readAllStandardOutput(), process.readAllStandardError()};
    }

    LocalPortSet::Ports _ports;
    QString _curl;
    std::unique_ptr<SocksServerProcess> _socks;
    std::unique_ptr<QTemporaryDir> _folder;
    std::unique_ptr<ConsoleCapture> _console;

private slots:
    void init()
    {
        _curl = QStandardPaths::findExecutable("curl");
        if (_curl.isEmpty() || SocksServerProcess::program(SocksServerProcess::Kind::microsocks).isEmpty())
            QSKIP("curl and microsocks are needed (scripts/install-deps.sh installs them)");
        _ports = TestPorts::reservePortSet();
        // The two proxies are started without a port argument, so the reserved set has to be in
        // place before them.
        LocalPortSet::current().setDefaults(_ports);
        _folder = std::make_unique<QTemporaryDir>();
        _console = std::make_unique<ConsoleCapture>(false);
        _socks = std::make_unique<SocksServerProcess>(SocksServerProcess::Kind::microsocks);
        // The chain comes up from its far end: the SOCKS server, then the relay, then the HTTP
        // proxy that curl talks to. cleanup() stops them the other way round.
        QVERIFY(runTask(_socks->start(quint16(_ports.socksPort))));
        QVERIFY(runTask(RateLimitingProxy::instance().start()));
        QVERIFY(runTask(HttpToSocksProxy::instance().start()));
    }

    void cleanup()
    {
        runTask(HttpToSocksProxy::instance().stop());
        runTask(RateLimitingProxy::instance().stop());
        // The relay instance outlives the test, so a rate set by one test would otherwise slow
        // down the next.
        RateLimitingProxy::instance().setThrottling(false, 0);
        // Null when init() ended before it made the server.
        if (_socks)
            runTask(_socks->stop());
        _socks.reset();
        _console.reset();
        _folder.reset();
    }

    void connectCarriesTlsToAnHttpsOrigin()
    {
        FakeBackend backend;
        const QByteArray body = randomBytes(300000, 3);
        backend.setAnswer("/download", FakeBackend::Answer::raw(200, body, "application/octet-stream"));
        const QString caPath = _folder->filePath("ca.pem");
        QFile ca(caPath);
        QVERIFY(ca.open(QIODevice::WriteOnly));
        ca.write(FakeBackend::caCertificate().toPem());
        // Closing writes out what QFile still buffers; curl reads the certificate from disk in its
        // own process.
        ca.close();

        const CurlResult result = curl({"--cacert", caPath, backend.origin(0) + "/download"});
        QVERIFY2(result.exitCode == 0, result.err.constData());
        QCOMPARE(result.out, body);
        // One request at the origin shows that the body came whole at the first try, not through a
        // retry.
        QCOMPARE(backend.requestsTo("/download").size(), 1);
    }

    void aShapedConnectStillArrivesWhole()
    {
        // 16000 kbit/s are 2,000,000 bytes a second, so the payload of 3,145,728 bytes needs about
        // 1.6 seconds at that rate, far below curl's time limit.
        RateLimitingProxy::instance().setThrottling(true, 16000); // 2 MB/s
        const QByteArray payload = randomBytes(3 * 1024 * 1024, 5);
        LoopbackStreamOrigin origin(LoopbackStreamOrigin::Mode::serve,
                                    "HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(payload.size()) +
                                        "\r\nConnection: close\r\n\r\n" + payload,
                                    "\r\n\r\n");
        QVERIFY(origin.listen());
        // For a plain http address curl would send a GET with the full URI to the proxy;
        // --proxytunnel makes it use CONNECT instead.
        const CurlResult result =
            curl({"--proxytunnel", QStringLiteral("http://127.0.0.1:%1/big").arg(origin.port())});
        QVERIFY2(result.exitCode == 0, result.err.constData());
        QCOMPARE(result.out, payload);
    }

    void aGetGoesOnAsOneRequestAndItsAnswerComesBackUnchanged()
    {
        // The uneven blanks around the X-Origin value are deliberate: a proxy that parsed the
        // answer and wrote it anew would likely lose them, and the raw comparison at the end would
        // fail.
        const QByteArray answer = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nX-Origin:  kept as sent \r\n"
                                  "Content-Length: 65536\r\n\r\n" +
                                  randomBytes(65536, 9);
        LoopbackStreamOrigin origin(LoopbackStreamOrigin::Mode::serve, answer, "\r\n\r\n");
        QVERIFY(origin.listen());

        const CurlResult result = curl({QStringLiteral("http://127.0.0.1:%1/a?b=1").arg(origin.port())});
        QVERIFY2(result.exitCode == 0, result.err.constData());
        // curl prints the body without the head, so the expected bytes start 4 past the beginning
        // of the blank line.
        QCOMPARE(result.out, answer.sliced(answer.indexOf("\r\n\r\n") + 4));
        const QByteArray sent = origin.received(0);
        // curl gives the proxy the absolute URI; the origin must see just the path and the query.
        QVERIFY2(sent.startsWith("GET /a?b=1 HTTP/1.1\r\n"), sent.constData());
        QVERIFY(sent.contains("\r\nConnection: close\r\n"));
        // curl adds this field itself when it talks to an HTTP proxy, so its absence here shows
        // that the proxy took it out.
        QVERIFY(!sent.contains("Proxy-Connection"));

        // Byte for byte, as a raw client sees it.
        QCOMPARE(runTask(ProxyProbe::viaHttpProxy(quint16(_ports.rateLimitHttpPort), origin.port(), "/a?b=1")), answer);
    }

    void aChunkedUploadArrivesAsItWasSent()
    {
        const QByteArray data = randomBytes(200000, 13);
        const QString path = _folder->filePath("upload.bin");
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(data);
        file.close();
        LoopbackStreamOrigin origin(LoopbackStreamOrigin::Mode::serve,
                                    "HTTP/1.1 201 Created\r\nContent-Length: 2\r\n\r\nok", "0\r\n\r\n");
        QVERIFY(origin.listen());

        // The header makes curl send the file in chunks. --data-binary is needed because plain
        // --data strips line ends from a file, which would change the random bytes.
        const CurlResult result = curl({"-H", "Transfer-Encoding: chunked", "--data-binary", "@" + path,
                                        QStringLiteral("http://127.0.0.1:%1/upload").arg(origin.port())});
        QVERIFY2(result.exitCode == 0, result.err.constData());
        QCOMPARE(result.out, QByteArray("ok"));
        const QByteArray sent = origin.received(0);
        const qsizetype headEnd = sent.indexOf("\r\n\r\n");
        // The part before headEnd lacks the last line end, so the search text has none either and
        // matches wherever the field stands.
        QVERIFY(sent.first(headEnd).contains("\r\nTransfer-Encoding: chunked"));
        // curl picks the chunk sizes, so the data is compared after the framing is undone; broken
        // framing gives no value and fails too.
        QCOMPARE(dechunk(sent.sliced(headEnd + 4)), std::optional<QByteArray>(data));
    }

    // Heads an origin could read otherwise than the proxy did (a bare CR splits a line for
    // some, a NUL ends it for others): refused with 400, and nothing reaches the origin. "%1"
    // stands for the origin's address. The last rows are allowed and must arrive as sent.
    void headsWithControlCharactersNeverReachTheOrigin_data()
    {
        QTest::addColumn<QByteArray>("head");
        QTest::addColumn<bool>("forwarded");
        const QByteArray line = "GET http://%1/a HTTP/1.1\r\n";
        QTest::newRow("bare CR in a value") << line + "X-A: a\rInjected: 1\r\n\r\n" << false;
        QTest::newRow("bare CR in the target") << QByteArray("GET http://%1/a\rX-Injected:1 HTTP/1.1\r\n\r\n") << false;
        QTest::newRow("NUL in a value") << line + QByteArray("X-A: a\0b\r\n\r\n", 12) << false;
        // The sizes of the two NUL rows are counted with "%1" still in place as two bytes: 15 up
        // to the NUL, the NUL, "b", 9 for the version with its blank, and 4 for the line ends make
        // 30.
        QTest::newRow("NUL in the target") << QByteArray("GET http://%1/a\0b HTTP/1.1\r\n\r\n", 30) << false;
        QTest::newRow("vertical tab in a value") << line + "X-A: a\vb\r\n\r\n" << false;
        QTest::newRow("form feed in a value") << line + "X-A: a\fb\r\n\r\n" << false;
        QTest::newRow("escape in a value") << line + "X-A: a\x1b[2Jb\r\n\r\n" << false;
        QTest::newRow("DEL in a value") << line + "X-A: a\x7f\r\n\r\n" << false;
        QTest::newRow("bare CR at a value's end") << line + "X-A: a\r\r\n\r\n" << false;
        QTest::newRow("control character in the method") << QByteArray("G\x01T http://%1/a HTTP/1.1\r\n\r\n") << false;
        QTest::newRow("tab in the request line") << QByteArray("GET\thttp://%1/a HTTP/1.1\r\n\r\n") << false;
        QTest::newRow("obs-fold with a blank") << line + "X-A: a\r\n b\r\n\r\n" << false;
        QTest::newRow("obs-fold with a tab") << line + "X-A: a\r\n\tb\r\n\r\n" << false;
        QTest::newRow("CR in a field name") << line + "X\rA: a\r\n\r\n" << false;
        QTest::newRow("tab inside a value") << line + "X-A: a\tb\r\n\r\n" << true;
        QTest::newRow("text beyond ASCII in a value") << line + "X-A: caf\xc3\xa9\r\n\r\n" << true;
    }
    void headsWithControlCharactersNeverReachTheOrigin()
    {
        QFETCH(QByteArray, head);
        QFETCH(bool, forwarded);
        LoopbackStreamOrigin origin(LoopbackStreamOrigin::Mode::serve,
                                    "HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n", "\r\n\r\n");
        QVERIFY(origin.listen());
        // The port is known only once the origin listens, so the address cannot be part of the
        // rows.
        head.replace("%1", "127.0.0.1:" + QByteArray::number(origin.port()));
        RecordingSocket client;
        client.connectTo(quint16(_ports.rateLimitHttpPort));
        client.write(head);
        QTRY_VERIFY_WITH_TIMEOUT(client.hasEnded(), 10000);
        if (!forwarded) {
            QCOMPARE(client.received(),
                     QByteArray("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"));
            // The client has seen its connection end by now, so a count of zero means that the
            // head was turned down before the origin was contacted.
            QCOMPARE(origin.connectionCount(), 0);
            return;
        }
        QVERIFY2(client.received().startsWith("HTTP/1.1 204"), client.received().constData());
        QCOMPARE(origin.connectionCount(), 1);
        // Has to stay behind the return above: rows refused for their target have no X-A field,
        // and slicing from -1 would be out of range. For the tab row this yields "X-A: a" with the
        // tab and "b".
        const QByteArray value = head.sliced(head.indexOf("X-A: ")).split('\r').first();
        QVERIFY2(origin.received(0).contains(value), origin.received(0).constData());
    }

    void aStoppedRelayAnswers502()
    {
        runTask(RateLimitingProxy::instance().stop());
        const auto originPort = quint16(TestPorts::reservePort());
        // The body goes to /dev/null, which leaves the status code as the whole of the output. The
        // exit code is not compared.
        const CurlResult plain = curl({"-o", "/dev/null", "-w", "%{http_code}",
                                       QStringLiteral("http://127.0.0.1:%1/").arg(originPort)});
        QCOMPARE(plain.out, QByteArray("502"));
        // http_connect is the status of the proxy's answer to CONNECT. It is used here because no
        // answer of the origin itself ever comes through the tunnel.
        const CurlResult tunnel = curl({"-o", "/dev/null", "-w", "%{http_connect}",
                                        QStringLiteral("https://127.0.0.1:%1/").arg(originPort)});
        QCOMPARE(tunnel.out, QByteArray("502"));
        // Forwarded requests and tunnels log under different words, so both kinds of failure have
        // to show up.
        QVERIFY(_console->contains("[HttpToSocksProxy] HTTP error: "));
        QVERIFY(_console->contains("[HttpToSocksProxy] CONNECT error: "));
    }
};

QV_REGISTER_TEST(HttpToSocksProxyIntegrationTest)
#include "HttpToSocksProxyIntegrationTest.moc"
