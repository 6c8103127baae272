/*
 * Checks the HTTP proxy byte by byte against a scripted SOCKS5 peer that takes the relay's place.
 * A test sets the peer's script, sends a request through the fixture, then compares what the
 * client received with what the peer recorded as greeting, request and later bytes. The proxy is
 * one process-wide instance, started before each test and stopped after it. The script has to be
 * set before the request that should meet it, and waiting for the client's answer first is what
 * makes many of the later checks on the peer possible without a wait.
 */
#include "services/engine/LocalPortSet.h"
#include "services/engine/relay/HttpToSocksProxy.h"
#include "support/ConsoleCapture.h"
#include "support/LoopbackProxyFixture.h"
#include "support/RecordingSocket.h"
#include "support/ScriptedSocksPeer.h"
#include "support/Socks5Messages.h"
#include "support/TestCoro.h"
#include "support/TestPorts.h"
#include "support/TestRegistry.h"

#include <QRegularExpression>
#include <QTcpServer>
#include <QTest>
#include <memory>

using namespace Socks5Messages;

namespace {
const QByteArray established("HTTP/1.1 200 Connection Established\r\n\r\n");

QByteArray statusOf(const QByteArray& answer)
{
    return answer.left(answer.indexOf("\r\n"));
}
} // namespace

// The proxy with a scripted SOCKS5 peer in the relay's place, so that every byte it sends on
// and every answer of the relay can be set and seen.
class HttpToSocksProxyTest : public QObject
{
    Q_OBJECT

    HttpToSocksProxy& proxy() { return HttpToSocksProxy::instance(); }

    std::unique_ptr<RecordingSocket> send(const QByteArray& request) { return _fixture.sendToHttpProxy(request); }

    // Must stay above the three references below, which bind to its members. They refer to the
    // owning pointers, not to the objects, so they remain valid when the fixture puts a new peer
    // or console in place, and resetting _relay destroys the fixture's own peer.
    LoopbackProxyFixture _fixture;
    const LocalPortSet::Ports& _ports = _fixture.ports;
    std::unique_ptr<ScriptedSocksPeer>& _relay = _fixture.peer;
    std::unique_ptr<ConsoleCapture>& _console = _fixture.console;

private slots:
    // The empty braces stand for default timings, so these tests run with the values that
    // productTimings() pins.
    void init() { QVERIFY(_fixture.startHttpProxy({})); }

    void cleanup() { _fixture.stop(); }

    // Other tests shorten these bounds for speed, so the defaults are pinned here, and changing
    // one means changing this test as well.
    void productTimings()
    {
        QCOMPARE(HttpToSocksProxy::Timings().closeStall, 500ms);
        QCOMPARE(HttpToSocksProxy::Timings().headTimeout, 10000ms);
        QCOMPARE(HttpToSocksProxy::Timings().evictableAfter, 1000ms);
        QCOMPARE(HttpToSocksProxy::unfinishedHeadLimit, 128);
    }

    // ------------------------------------------------------------ CONNECT

    void connectBecomesATunnel()
    {
        _relay->setScript({.echo = true});
        auto client = send("CONNECT example.com:443 HTTP/1.1\r\nHost: example.com:443\r\n\r\n");
        QTRY_COMPARE(client->received(), established);
        // Version 5, one method offered, method 0 for no authentication. The size is given because
        // the last byte is a NUL. No wait is needed: the client got its 200, so the negotiation is
        // over.
        QCOMPARE(_relay->session(0).greeting, QByteArray("\x05\x01\x00", 3));
        QCOMPARE(_relay->session(0).request, connectToDomain("example.com", 443));
        client->write("\x16\x03\x01 tls bytes");
        // The echo must come right behind the 200, once and unchanged; the comparison takes in all
        // the client received since it connected.
        QTRY_COMPARE(client->received(), established + "\x16\x03\x01 tls bytes");
        _relay->closeSession(0);
        QTRY_VERIFY(client->hasEnded());
    }

    // The peer sends these bytes along with its SOCKS reply, before the client has been told of
    // the tunnel. They must be neither lost nor put ahead of the 200 line.
    void bytesAfterTheSocksReplyReachTheClientFirst()
    {
        _relay->setScript({.afterReply = "server hello"});
        auto client = send("CONNECT example.com:443 HTTP/1.1\r\n\r\n");
        QTRY_COMPARE(client->received(), established + "server hello");
    }

    // The client does not wait for the 200 and sends its first bytes in the same write as the
    // head. The proxy has to hold them until the relay has accepted, then pass on exactly the part
    // behind the blank line.
    void bytesAfterTheHeadGoThroughTheTunnel()
    {
        auto client = send("CONNECT example.com:443 HTTP/1.1\r\n\r\nclient hello");
        QTRY_COMPARE(client->received(), established);
        QCOMPARE(_relay->sessionCount(), 1);
        QTRY_COMPARE(_relay->session(0).afterRequest, QByteArray("client hello"));
    }

    void connectTargets_data()
    {
        QTest::addColumn<QByteArray>("target");
        QTest::addColumn<QByteArray>("status");
        QTest::addColumn<QByteArray>("request"); // what the relay is asked for, when anything
        // The word https as a port ends up as 443, while 65536 below, a number one past the
        // largest port, is refused rather than replaced.
        QTest::newRow("port not a number") << QByteArray("example.com:https") << QByteArray("HTTP/1.1 200 Connection Established")
                                           << connectToDomain("example.com", 443);
        QTest::newRow("no port") << QByteArray("example.com") << QByteArray("HTTP/1.1 400 Bad Request") << QByteArray();
        QTest::newRow("three parts") << QByteArray("a:b:c") << QByteArray("HTTP/1.1 400 Bad Request") << QByteArray();
        // SOCKS5 carries the length of a host name in one byte, so a name above 255 bytes cannot
        // be asked for.
        QTest::newRow("300-byte host") << (QByteArray(300, 'h') + ":443") << QByteArray("HTTP/1.1 400 Bad Request")
                                       << QByteArray();
        QTest::newRow("non-ASCII host") << QByteArray("b\xc3\xbcro.example:443") << QByteArray("HTTP/1.1 400 Bad Request")
                                        << QByteArray();
        QTest::newRow("port out of range") << QByteArray("example.com:65536") << QByteArray("HTTP/1.1 400 Bad Request")
                                           << QByteArray();
    }
    void connectTargets()
    {
        QFETCH(QByteArray, target);
        QFETCH(QByteArray, status);
        QFETCH(QByteArray, request);
        auto client = send("CONNECT " + target + " HTTP/1.1\r\n\r\n");
        // The answer may arrive in pieces; with the blank line there, the status line is complete.
        QTRY_VERIFY(client->received().contains("\r\n\r\n"));
        QCOMPARE(statusOf(client->received()), status);
        // An empty request column marks the targets that are refused: the client is closed and the
        // peer never sees a connection.
        if (request.isEmpty()) {
            QTRY_VERIFY(client->hasEnded());
            QCOMPARE(_relay->sessionCount(), 0);
        } else {
            QCOMPARE(_relay->sessionCount(), 1);
            QTRY_COMPARE(_relay->session(0).request, request);
        }
    }

    // ------------------------------------------------------------ other methods

    void aRequestIsSentOnWithoutItsHopByHopFields()
    {
        const QByteArray answer("HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: close\r\n\r\nhello");
        // The session stays open after the answer, so the client's end further down can only
        // follow from closeSession(0).
        _relay->setScript({.afterReply = answer, .closeAfterReply = false});
        // The fields meant for the proxy or for one hop have to go, and so does X-Trace, because
        // the Connection field names it. The fragment "#top" is dropped from the target too.
        auto client = send("GET http://origin.test:8080/a?b=1#top HTTP/1.1\r\n"
                           "Host: origin.test:8080\r\n"
                           "Proxy-Connection: keep-alive\r\n"
                           "Proxy-Authorization: Basic eDp5\r\n"
                           "Connection: keep-alive, X-Trace, Content-Length\r\n"
                           "Keep-Alive: timeout=5\r\n"
                           "X-Trace: 1\r\n"
                           "Accept: */*\r\n"
                           "\r\n");
        QTRY_COMPARE(_relay->sessionCount(), 1);
        // The kept fields stay in their order, and the proxy's own Connection: close comes last,
        // in place of the client's keep-alive.
        QTRY_COMPARE(_relay->session(0).afterRequest, QByteArray("GET /a?b=1 HTTP/1.1\r\n"
                                                                 "Host: origin.test:8080\r\n"
                                                                 "Accept: */*\r\n"
                                                                 "Connection: close\r\n"
                                                                 "\r\n"));
        // Host and port come out of the absolute URI, which is why 8080 shows up here and not the
        // default of 80.
        QCOMPARE(_relay->session(0).request, connectToDomain("origin.test", 8080));
        QTRY_COMPARE(client->received(), answer); // unchanged, nothing of the proxy's own
        _relay->closeSession(0);
        QTRY_VERIFY(client->hasEnded());
    }

    void aChunkedBodyIsSentOnAsReceived()
    {
        const QByteArray head = "POST http://origin.test/upload HTTP/1.1\r\nHost: origin.test\r\n"
                                "Transfer-Encoding: chunked\r\n\r\n";
        // The write ends in the middle of a chunk, 3 of its 5 bytes. They must go on at once; a
        // proxy that waited for whole chunks would hang the check below.
        auto client = send(head + "5\r\nhel");
        QTRY_COMPARE(_relay->sessionCount(), 1);
        QTRY_VERIFY(_relay->session(0).afterRequest.endsWith("5\r\nhel"));
        client->write("lo\r\n0\r\n\r\n");
        // The chunk still reads "5" and "hello" although it came in two writes: the framing is
        // passed on, not built anew.
        QTRY_COMPARE(_relay->session(0).afterRequest,
                     QByteArray("POST /upload HTTP/1.1\r\nHost: origin.test\r\nTransfer-Encoding: chunked\r\n"
                                "Connection: close\r\n\r\n5\r\nhello\r\n0\r\n\r\n"));
    }

    void aUriWithoutAPortTakesItsSchemesPort_data()
    {
        QTest::addColumn<QByteArray>("uri");
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<QByteArray>("requestLine");
        // A URI without a path also has to become "/", since a request line needs a target.
        QTest::newRow("http") << QByteArray("http://plain.test") << connectToDomain("plain.test", 80)
                              << QByteArray("GET / HTTP/1.1\r\n");
        QTest::newRow("https") << QByteArray("https://secure.test/x") << connectToDomain("secure.test", 443)
                               << QByteArray("GET /x HTTP/1.1\r\n");
    }
    void aUriWithoutAPortTakesItsSchemesPort()
    {
        QFETCH(QByteArray, uri);
        // Sent as HTTP/1.0, yet the rows expect HTTP/1.1: the proxy writes its own version into
        // the request line it sends on.
        auto client = send("GET " + uri + " HTTP/1.0\r\n\r\n");
        QTRY_COMPARE(_relay->sessionCount(), 1);
        // The peer counts a session before its request is in, so the steps are waited for one
        // after the other.
        QTRY_VERIFY(!_relay->session(0).request.isEmpty());
        QTEST(_relay->session(0).request, "request");
        QTRY_VERIFY(_relay->session(0).afterRequest.endsWith("\r\n\r\n"));
        QFETCH(QByteArray, requestLine);
        QVERIFY(_relay->session(0).afterRequest.startsWith(requestLine));
    }

    void requestsThatCannotBeSentOnAnswer400_data()
    {
        QTest::addColumn<QByteArray>("request");
        // Without a host in the target the proxy refuses, even though the Host field names one.
        QTest::newRow("origin form") << QByteArray("GET /a HTTP/1.1\r\nHost: x\r\n\r\n");
        QTest::newRow("not HTTP") << QByteArray("hello there\r\n\r\n");
        QTest::newRow("300-byte host") << (QByteArray("GET http://") + QByteArray(300, 'h') + "/ HTTP/1.1\r\n\r\n");
        // This head never ends, so the 400 must come from its size. The head timeout cannot help
        // the row to pass: at 10 seconds it is longer than the default wait of QTRY_VERIFY.
        QTest::newRow("head too long") << (QByteArray("GET http://h/ HTTP/1.1\r\nX: ") + QByteArray(70000, 'x'));
    }
    void requestsThatCannotBeSentOnAnswer400()
    {
        QFETCH(QByteArray, request);
        auto client = send(request);
        QTRY_VERIFY(client->hasEnded());
        // The whole answer is compared, so a stray byte behind the head would fail as well. With a
        // length of 0 the client knows that no body follows.
        QCOMPARE(client->received(), QByteArray("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"));
        QCOMPARE(_relay->sessionCount(), 0);
    }

    // ------------------------------------------------------------ the relay failing

    void anUnreachableRelayAnswers502AndLogs_data()
    {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<QString>("logged");
        // The column is a QString: Qt Test turns a plain literal in a row into one.
        QTest::newRow("CONNECT") << QByteArray("CONNECT example.com:443 HTTP/1.1\r\n\r\n") << "CONNECT error: ";
        QTest::newRow("GET") << QByteArray("GET http://example.com/ HTTP/1.1\r\n\r\n") << "HTTP error: ";
    }
    void anUnreachableRelayAnswers502AndLogs()
    {
        QFETCH(QByteArray, request);
        QFETCH(QString, logged);
        // Destroys the peer with its listening socket, so the proxy's connection to the relay's
        // port fails right away. cleanup() copes with the missing peer through the fixture.
        _relay.reset();
        auto client = send(request);
        QTRY_VERIFY(client->hasEnded());
        QCOMPARE(statusOf(client->received()), QByteArray("HTTP/1.1 502 Bad Gateway"));
        QTRY_VERIFY(_console->contains("[HttpToSocksProxy] " + logged));
    }

    void aRelayThatRefusesAnswers502Silently_data()
    {
        QTest::addColumn<QByteArray>("methodReply");
        QTest::addColumn<QByteArray>("commandReply");
        // A refusal at each step of the negotiation: the method is accepted but the command fails,
        // no offered method is accepted, and a success reply carries address type 7, which SOCKS5
        // does not define, so the length of its address is unknown.
        QTest::newRow("REP 5, connection refused") << QByteArray("\x05\x00", 2) << reply(5);
        // Method 0xff ends the negotiation before a command is sent, so the command reply is never
        // used.
        QTest::newRow("no acceptable method") << QByteArray("\x05\xff", 2) << QByteArray();
        QTest::newRow("unknown address type") << QByteArray("\x05\x00", 2) << QByteArray("\x05\x00\x00\x07\x00\x00\x00\x00\x00\x00", 10);
    }
    void aRelayThatRefusesAnswers502Silently()
    {
        QFETCH(QByteArray, methodReply);
        QFETCH(QByteArray, commandReply);
        _relay->setScript({.methodReply = methodReply, .commandReply = commandReply});
        auto client = send("CONNECT example.com:443 HTTP/1.1\r\n\r\n");
        QTRY_VERIFY(client->hasEnded());
        QCOMPARE(statusOf(client->received()), QByteArray("HTTP/1.1 502 Bad Gateway"));
        // A refusal is an answer, not a failure to reach the relay, so the client's 502 is all
        // there is. Compare the unreachable relay above, which does leave a line.
        QVERIFY(!_console->contains("[HttpToSocksProxy]"));
    }

    void aRelayThatHangsUpMidNegotiationAnswers502()
    {
        // The reply stops after 3 bytes, before the address type, and the connection closes. The
        // proxy has to take the end of the stream as a failure instead of waiting for the rest.
        _relay->setScript({.commandReply = QByteArray("\x05\x00\x00", 3), .closeAfterReply = true});
        auto client = send("GET http://example.com/ HTTP/1.1\r\n\r\n");
        QTRY_VERIFY(client->hasEnded());
        QCOMPARE(statusOf(client->received()), QByteArray("HTTP/1.1 502 Bad Gateway"));
    }

    // ------------------------------------------------------------ start, stop and the log

    void startWhileRunningAndStopAreLogged()
    {
        // Starting a running proxy succeeds and changes nothing; the log line is the one trace it
        // leaves.
        QVERIFY(runTask(proxy().start()));
        runTask(proxy().stop());
        QVERIFY(!proxy().isRunning());
        runTask(proxy().stop()); // nothing to do, nothing logged
        const QStringList expected{"Already running", "Stopping...", "Stopped"};
        // Group 1 is the optional second half of a fraction with 6 digits, so the message is group
        // 2. Lines of other components do not match and are skipped.
        static const QRegularExpression linePattern(
            R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}(\d{3})?: \[HttpToSocksProxy\] (.*)$)");
        QStringList messages;
        for (const QString& line : _console->lines()) {
            const QRegularExpressionMatch match = linePattern.match(line);
            if (match.hasMatch())
                messages << match.captured(2);
        }
        // The full list is compared, so a line from the second stop would fail the test.
        QCOMPARE(messages, expected);
    }

    void theEnginesWriterTakesTheLines()
    {
        // Shared with the writer, which still writes the stop of cleanup().
        auto written = std::make_shared<QStringList>();
        // The lambda shares ownership of the list because the writer stays in the proxy after this
        // function has returned; a captured local would dangle by then.
        proxy().setLogWriter([written](const QString& message) { *written << message; });
        QCOMPARE(proxy().logTag(), QStringLiteral("HttpToSocksProxy"));
        QVERIFY(runTask(proxy().start()));
        QCOMPARE(*written, QStringList{"Already running"});
        QVERIFY(!_console->contains("Already running")); // the writer prints, not the proxy
    }

    void aHeldPortFailsTheStart()
    {
        // Frees the port first, so that the holder can take it. The holder is a local and gives
        // the port back when the test ends.
        runTask(proxy().stop());
        QTcpServer holder;
        QVERIFY(holder.listen(QHostAddress::LocalHost, quint16(_ports.rateLimitHttpPort)));
        QVERIFY(!runTask(proxy().start()));
        QVERIFY(!proxy().isRunning());
        // Just the fixed beginning is checked; the text after the colon is left open.
        QVERIFY(_console->contains("[HttpToSocksProxy] Failed to start: "));
    }

    void listensOnLoopbackOnlyAndAlone()
    {
        QTcpServer other;
        QVERIFY(!other.listen(QHostAddress::LocalHost, quint16(_ports.rateLimitHttpPort)));
        // The wildcard address takes in loopback, so this listen collides with the proxy's port as
        // well.
        QVERIFY(!other.listen(QHostAddress::AnyIPv4, quint16(_ports.rateLimitHttpPort)));
    }

    // Requests at every stage, served on the proxy's own loop or on four worker threads: the
    // stop ends each of them and leaves none of the threads behind.
    void stopEndsEveryConnection_data()
    {
        QTest::addColumn<int>("workers");
        QTest::newRow("on its own loop") << 0;
        QTest::newRow("on four workers") << 4;
    }
    void stopEndsEveryConnection()
    {
        QFETCH(int, workers);
        // The number of threads is set while the proxy is stopped, and the next start brings them
        // up.
        runTask(proxy().stop());
        proxy().setWorkerThreads(workers);
        QVERIFY(runTask(proxy().start()));
        QCOMPARE(proxy().runningWorkerThreads(), workers);
        QTRY_COMPARE(LoopbackProxyFixture::workerThreadsAlive(), workers);
        _relay->setScript({.echo = true});
        std::vector<std::unique_ptr<RecordingSocket>> tunnels;
        for (int i = 0; i < 8; ++i)
            tunnels.push_back(send("CONNECT example.com:443 HTTP/1.1\r\n\r\n"));
        // All eight tunnels must stand before the script changes below, or a late one would meet
        // the peer that no longer answers.
        for (const auto& tunnel : tunnels)
            QTRY_COMPARE(tunnel->received(), established);
        _relay->setScript({.methodReply = {}}); // the relay never answers the greeting
        auto negotiating = send("GET http://example.com/ HTTP/1.1\r\nHost: example.com\r\n\r\n");
        // Eight tunnels and this request make nine sessions, so the stuck one has index 8. Its
        // greeting has arrived and gets no answer, which holds the proxy in the middle of the
        // negotiation.
        QTRY_COMPARE(_relay->sessionCount(), 9);
        QTRY_VERIFY(!_relay->session(8).greeting.isEmpty());
        auto halfHead = send("GET http://example.com/ HTTP/1.1\r\nHost: exa");
        // With nothing left to write, the half head has been handed to the system. It never
        // reaches the peer, so the session count stays at nine.
        QTRY_VERIFY(halfHead->isConnected() && halfHead->socket().bytesToWrite() == 0);

        runTask(proxy().stop());
        // Checked without a wait: when the stop has finished, the proxy no longer counts any
        // worker. The count of live threads just below is given time to fall.
        QCOMPARE(proxy().runningWorkerThreads(), 0);
        QTRY_COMPARE(LoopbackProxyFixture::workerThreadsAlive(), 0);
        for (const auto& tunnel : tunnels)
            QTRY_VERIFY(tunnel->hasEnded());
        QTRY_VERIFY(negotiating->hasEnded());
        QTRY_VERIFY(halfHead->hasEnded());
        // Indexes 0 to 7 are the tunnels and 8 is the stuck negotiation, so the peer's side of all
        // nine must be closed too.
        for (int i = 0; i < 9; ++i)
            QTRY_VERIFY(_relay->session(i).ended);
    }

    // The whole answer and the end of its stream come with the SOCKS reply, before the
    // tunnel is laid: each client still gets all of it, then the end.
    void anAnswerThatEndsWithTheSocksReplyStillEnds_data()
    {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<QByteArray>("expectedStart");
        // A forwarded request gets the origin's answer and nothing else, so its expected start is
        // empty, while a CONNECT client sees the proxy's 200 first.
        QTest::newRow("forwarded GET") << QByteArray("GET http://example.com/ HTTP/1.1\r\nHost: example.com\r\n\r\n")
                                       << QByteArray();
        QTest::newRow("CONNECT") << QByteArray("CONNECT example.com:443 HTTP/1.1\r\n\r\n") << established;
    }
    void anAnswerThatEndsWithTheSocksReplyStillEnds()
    {
        QFETCH(QByteArray, request);
        QFETCH(QByteArray, expectedStart);
        const QByteArray answer("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
        _relay->setScript({.afterReply = answer, .closeAfterReply = true});
        // Whether the end of the stream overtakes the laying of the tunnel depends on timing, so
        // one try proves little: 40 rounds of 8 clients give 320 connections a row.
        for (int round = 0; round < 40; ++round) {
            std::vector<std::unique_ptr<RecordingSocket>> clients;
            for (int i = 0; i < 8; ++i)
                clients.push_back(send(request));
            for (const auto& client : clients) {
                QTRY_VERIFY(client->hasEnded());
                // Checked after the end has been seen, so the bytes are final: a missing tail or
                // an answer sent twice would both show.
                QCOMPARE(client->received(), expectedStart + answer);
            }
        }
    }
};

QV_REGISTER_TEST(HttpToSocksProxyTest)
#include "HttpToSocksProxyTest.moc"
