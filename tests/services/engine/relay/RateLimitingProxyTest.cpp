/*
 * Exercises the relay's protocol handling and its life cycle: the negotiation it passes between
 * client and server, the replies it gives itself, starting, stopping and binding, and the UDP
 * path. A fixture supplies the started relay and a scripted SOCKS peer behind it; a case sets the
 * peer's script, connects a client, and compares what each side received. The script has to be set
 * before the client negotiates. Connections may live on other threads, so their private state is
 * read only through a call that runs on the connection's own thread. Cases that restart the relay
 * or occupy its port stop it first.
 */
#include "services/engine/LocalPortSet.h"
#include "services/engine/relay/ProxyConnection.h"
#include "services/engine/relay/RateLimitingProxy.h"
#include "support/LoopbackProxyFixture.h"
#include "support/RecordingSocket.h"
#include "support/ScriptedSocksPeer.h"
#include "support/Socks5Messages.h"
#include "support/TestBounds.h"
#include "support/TestCoro.h"
#include "support/TestPorts.h"
#include "support/TestRegistry.h"
#include "support/UdpTestEndpoint.h"

#include <QElapsedTimer>
#include <QNetworkDatagram>
#include <QTcpServer>
#include <QTest>
#include <QTimer>
#include <QUdpSocket>
#include <memory>
#include <vector>

using namespace Socks5Messages;

namespace {
// A client that negotiates a CONNECT and then only counts what arrives, keeping none of it.
struct RelayTestDownload
{
    QTcpSocket socket;
    // Includes the 12 bytes of the two negotiation replies, so a complete download would count 12
    // more than its payload.
    qint64 received = 0;
    bool ended = false;

    explicit RelayTestDownload(quint16 port)
    {
        // The handlers keep a pointer to this object, so it must not move while the socket lives;
        // the case below holds each one through a unique_ptr.
        QObject::connect(&socket, &QTcpSocket::readyRead, [this] { received += socket.readAll().size(); });
        QObject::connect(&socket, &QTcpSocket::disconnected, [this] { ended = true; });
        socket.connectToHost(QHostAddress::LocalHost, port);
        // The socket buffers what is written while it is still connecting, so there is no need to
        // wait for the connection here.
        socket.write(greeting() + connectTo(9));
    }
};
} // namespace


class RateLimitingProxyTest : public QObject
{
    Q_OBJECT

    RateLimitingProxy& relay() { return RateLimitingProxy::instance(); }

    std::unique_ptr<RecordingSocket> openClient() { return _fixture.openRelayClient(); }

    // A client whose CONNECT went through the relay to the scripted peer.
    std::unique_ptr<RecordingSocket> negotiatedClient()
    {
        auto client = openClient();
        client->write(greeting() + connectTo(9));
        // On a timeout the caller gets a null pointer and has to check it before use.
        if (!QTest::qWaitFor([&] { return client->received().size() >= 12; }))
            return nullptr;
        client->take(12);
        return client;
    }

    // The two references below are bound to members of the fixture, so it has to be declared
    // before them. Resetting _peer therefore destroys the fixture's own peer.
    LoopbackProxyFixture _fixture;
    const LocalPortSet::Ports& _ports = _fixture.ports;
    std::unique_ptr<ScriptedSocksPeer>& _peer = _fixture.peer;

private slots:
    void init()
    {
        RateLimitingProxy::Timings timings;
        // A start that fails goes through five pauses: 100 ms in all with this value, 2.5 seconds
        // with the default of 500 ms.
        timings.bindRetryPause = 20ms;
        QVERIFY(_fixture.startRelay(timings));
    }

    void cleanup() { _fixture.stop(); }

    void productTimings()
    {
        // A default-constructed set, not the one the init changed. The cases run with a shorter
        // pause, so only this one notices when a default changes.
        const RateLimitingProxy::Timings timings;
        QCOMPARE(timings.bindRetryPause, 500ms);
        QCOMPARE(timings.upstreamConnectTimeout, 10000ms);
        QCOMPARE(timings.negotiationTimeout, 10000ms);
        QCOMPARE(timings.clientCloseStall, 500ms);
        QCOMPARE(timings.connectionCloseBound, 300ms);
        QCOMPARE(timings.allConnectionsCloseBound, 1000ms);
        QCOMPARE(timings.drainPeriod, 10ms);
        QCOMPARE(RateLimitingProxy::bindAttempts, 6);
    }

    // ------------------------------------------------------------ the relayed negotiation

    void greetingAndRequestInOneChunk()
    {
        auto client = openClient();
        const QByteArray request = connectTo(4242);
        // The client does not wait for the method reply. The relay has to hold the request back,
        // because a server that reads one message at a time would otherwise get both at once.
        client->write(greeting() + request);
        QTRY_COMPARE(client->received(), QByteArray("\x05\x00", 2) + reply(0, QHostAddress::LocalHost, 0));
        const ScriptedSocksPeer::Session& session = _peer->session(0);
        // The request went up only after the method reply had come back.
        QCOMPARE(session.reads.first(), greeting());
        QCOMPARE(session.request, request);
        QVERIFY(session.extraWithRequest.isEmpty());
        ProxyConnection* connection = relay().connections().first();
        // Starts at a stage that is not the expected one, so the comparison cannot succeed unless
        // the call below has filled it in.
        SocksHandshakeStage stage = SocksHandshakeStage::methodRequest;
        LoopbackProxyFixture::onThreadOf(connection, [&] { stage = connection->_stage; });
        QCOMPARE(stage, SocksHandshakeStage::complete);
    }

    void dataSentBeforeTheReplyFollowsIt()
    {
        _peer->setScript({.echo = true});
        auto client = openClient();
        client->write(greeting());
        QTRY_COMPARE(client->received().size(), 2);
        // The request and the first data arrive in one chunk, and the relay has to cut it where
        // the request ends. The data may go up only after the server's reply, which is why the
        // peer must find nothing attached to the request.
        client->write(connectTo(4242) + "early bytes");
        // The method reply, the command reply and the 11 bytes of "early bytes" coming back as an
        // echo.
        QTRY_COMPARE(client->received().size(), 2 + 10 + 11);
        QCOMPARE(client->received().sliced(12), QByteArray("early bytes"));
        const ScriptedSocksPeer::Session& session = _peer->session(0);
        QVERIFY(session.extraWithRequest.isEmpty());
        QCOMPARE(session.afterRequest, QByteArray("early bytes"));
    }

    void replyAndFirstDataInOneChunk()
    {
        // The peer adds data directly behind its reply, so the relay has to recognise where the
        // reply ends and pass the rest on as payload without losing or delaying it.
        _peer->setScript({.afterReply = "first data"});
        auto client = openClient();
        client->write(greeting() + connectTo(80));
        QTRY_COMPARE(client->received(), QByteArray("\x05\x00", 2) + reply(0, QHostAddress::LocalHost, 0) + "first data");
    }

    // No method the inbound could choose: the relay answers "no acceptable methods" itself.
    void greetingWithoutMethodsIsAnsweredByTheRelay()
    {
        auto client = openClient();
        // Version 5 followed by a count of zero methods, which is already a complete greeting.
        client->write(QByteArray("\x05\x00", 2));
        QTRY_VERIFY(client->hasEnded());
        QCOMPARE(client->received(), QByteArray("\x05\xff", 2));
        // The relay may or may not have connected to the peer by then; either is accepted, as long
        // as no byte of the greeting went up.
        QVERIFY(_peer->sessionCount() == 0 || _peer->session(0).greeting.isEmpty());
    }

    void repliesPassUnchanged_data()
    {
        QTest::addColumn<QByteArray>("commandReply");
        QTest::newRow("success, IPv4") << reply(0, QHostAddress("10.1.2.3"), 8080);
        QTest::newRow("general failure") << reply(1);
        QTest::newRow("not allowed") << reply(2);
        QTest::newRow("connection refused") << reply(5);
        QTest::newRow("address type not supported") << reply(8);
        // A domain address carries its own length: 9 for "localhost", then the port 0x1f90, which
        // is 8080. The reply is 16 bytes long, so a relay that assumed 10 would cut it in the
        // wrong place. The explicit lengths keep the zero bytes, at which a plain string literal
        // would end.
        QTest::newRow("domain bind address") << (QByteArray("\x05\x00\x00\x03\x09", 5) + "localhost" + "\x1f\x90");
        // Reply code 4 with address type 4: sixteen bytes for the address ::1 and the port 80, 22
        // bytes in all.
        QTest::newRow("IPv6 bind address") << (QByteArray("\x05\x04\x00\x04", 4) + QByteArray(15, '\0') + "\x01" + QByteArray("\x00\x50", 2));
    }
    void repliesPassUnchanged()
    {
        QFETCH(QByteArray, commandReply);
        _peer->setScript({.commandReply = commandReply});
        auto client = openClient();
        client->write(greeting() + connectTo(80));
        QTRY_COMPARE(client->received(), QByteArray("\x05\x00", 2) + commandReply);
    }

    void unknownAddressTypeIsRefusedAtOnce()
    {
        auto client = openClient();
        // Address type 9 does not exist in SOCKS5, so the length of the request cannot be known.
        // Waiting for more bytes could last forever; the relay answers with code 8 and closes.
        client->write(greeting() + QByteArray("\x05\x01\x00\x09\x01\x02\x03\x04\x00\x50", 10));
        QTRY_VERIFY(client->hasEnded());
        QCOMPARE(client->received(), QByteArray("\x05\x00", 2) + reply(8));
        // The greeting has gone up by now, so the peer has a session, but the request must not
        // reach it and the session has to end as well.
        QVERIFY(_peer->session(0).request.isEmpty());
        QTRY_VERIFY(_peer->session(0).ended);
        QTRY_VERIFY(relay().connections().isEmpty());
    }

    void refusedUpstreamClosesWithoutAReply()
    {
        _peer.reset(); // nothing listens on the SOCKS port
        auto client = openClient();
        client->write(greeting() + connectTo(80));
        QTRY_VERIFY(client->hasEnded());
        // Not even the method reply arrives: the relay does not choose a method for a server it
        // could not reach.
        QVERIFY(client->received().isEmpty());
        QTRY_VERIFY(relay().connections().isEmpty());
    }

    void streamEndOfTheUpstreamEndsTheClient()
    {
        auto client = negotiatedClient();
        QVERIFY(client);
        // The close follows the data at once, so the relay must deliver what it has read before it
        // passes the end on to the client.
        _peer->send(0, "last words");
        _peer->closeSession(0);
        QTRY_VERIFY(client->hasEnded());
        QCOMPARE(client->received(), QByteArray("last words"));
        QTRY_VERIFY(relay().connections().isEmpty());
    }

    // ------------------------------------------------------------ start and stop

    void startWhileRunningAndStopWhenStopped()
    {
        QVERIFY(relay().isRunning());
        QCOMPARE(relay().listeningPort(), quint16(_ports.rateLimitPort));
        // Starting a running relay succeeds and leaves the port as it was; stopping a stopped one,
        // further down, is just as harmless.
        QVERIFY(runTask(relay().start()));
        QCOMPARE(relay().listeningPort(), quint16(_ports.rateLimitPort));
        runTask(relay().stop());
        QVERIFY(!relay().isRunning());
        runTask(relay().stop());
        QVERIFY(!relay().isRunning());
        QVERIFY(runTask(relay().start())); // it starts again
    }

    void listensOnLoopbackOnlyAndAlone()
    {
        QTcpServer other;
        QVERIFY(!other.listen(QHostAddress::LocalHost, quint16(_ports.rateLimitPort)));
        QVERIFY(!other.listen(QHostAddress::AnyIPv4, quint16(_ports.rateLimitPort)));
        RecordingSocket elsewhere;
        elsewhere.connectTo(quint16(_ports.rateLimitPort), QHostAddress("127.0.0.2"));
        QTRY_VERIFY(elsewhere.hasEnded());
        QVERIFY(!elsewhere.isConnected());
    }

    void bindFailsAfterSixAttempts()
    {
        runTask(relay().stop());
        QTcpServer holder;
        QVERIFY(holder.listen(QHostAddress::LocalHost, quint16(_ports.rateLimitPort)));
        QElapsedTimer elapsed;
        elapsed.start();
        QVERIFY(!runTask(relay().start()));
        // Six attempts have five pauses between them, 100 ms with the pause set in the init. A
        // start that gave up earlier would return too soon.
        QVERIFY(elapsed.elapsed() >= TestBounds::earliest(5 * relay().timings().bindRetryPause));
        QVERIFY(!relay().isRunning());
    }

    void bindSucceedsOnceThePortIsReleased()
    {
        runTask(relay().stop());
        auto holder = std::make_unique<QTcpServer>();
        QVERIFY(holder->listen(QHostAddress::LocalHost, quint16(_ports.rateLimitPort)));
        // The first attempt fails at once; the holder lets go during the first pause.
        QTimer::singleShot(0, holder.get(), [&holder] { holder->close(); });
        QVERIFY(runTask(relay().start()));
        QVERIFY(relay().isRunning());
    }

    void stopClosesFiftyConnectionsWithinItsBound()
    {
        _peer->setScript({.echo = true});
        std::vector<std::unique_ptr<RecordingSocket>> clients;
        // All clients are opened before any reply is awaited, so the relay negotiates for many of
        // them at the same time.
        for (int i = 0; i < 50; ++i) {
            clients.push_back(openClient());
            clients.back()->write(greeting() + connectTo(9));
        }
        for (const auto& client : clients)
            QTRY_COMPARE(client->received().size(), 12);
        QCOMPARE(relay().connections().size(), 50);
        QElapsedTimer elapsed;
        elapsed.start();
        runTask(relay().stop());
        // Within the bound for all of them, not one connection's bound after the other.
        const Millis latest = relay().timings().allConnectionsCloseBound + TestBounds::allow(500ms);
        QVERIFY2(elapsed.elapsed() < latest.count(), qPrintable(QString::number(elapsed.elapsed())));
        QVERIFY(relay().connections().isEmpty());
        QVERIFY(!relay().isRunning());
        for (const auto& client : clients)
            QTRY_VERIFY(client->hasEnded());
    }

    // Sixteen downloads at full speed, carried by four worker threads: the stop ends each of
    // them within its bound and leaves none of the threads behind.
    void stopDuringSixteenTransfersOnFourWorkersEndsThemAll()
    {
        // The number of workers is changed while the relay is stopped and takes effect with the
        // next start.
        runTask(relay().stop());
        relay().setWorkerThreads(4);
        QVERIFY(runTask(relay().start()));
        QCOMPARE(relay().runningWorkerThreads(), 4);
        QTRY_COMPARE(LoopbackProxyFixture::workerThreadsAlive(), 4);
        std::vector<std::unique_ptr<RelayTestDownload>> downloads;
        for (int i = 0; i < 16; ++i)
            downloads.push_back(std::make_unique<RelayTestDownload>(quint16(_ports.rateLimitPort)));
        // Every negotiation has to be finished before the peer sends, so that session i exists and
        // the payload cannot come before its reply.
        for (const auto& download : downloads)
            QTRY_COMPARE(download->received, 12);
        const QByteArray payload(64 * 1024 * 1024, 'd'); // shared by every session's write, not copied
        for (int i = 0; i < 16; ++i)
            _peer->send(i, payload);
        // More than 1 MiB has arrived on each download, out of 64 MiB, so the stop meets all
        // sixteen in the middle of their transfer.
        for (const auto& download : downloads)
            QTRY_VERIFY(download->received > 1024 * 1024);
        QVERIFY(relay().connections().size() == 16);

        QElapsedTimer elapsed;
        elapsed.start();
        runTask(relay().stop());
        const Millis latest = relay().timings().allConnectionsCloseBound + TestBounds::allow(500ms);
        QVERIFY2(elapsed.elapsed() < latest.count(), qPrintable(QString::number(elapsed.elapsed())));
        QCOMPARE(relay().runningWorkerThreads(), 0);
        QVERIFY(relay().connections().isEmpty());
        // The threads have finished; the system takes their tasks away a moment later.
        QTRY_COMPARE(LoopbackProxyFixture::workerThreadsAlive(), 0);
        for (const auto& download : downloads) {
            QTRY_VERIFY(download->ended);
            // A complete download would mean that the stop had waited for it or had come too late
            // to interrupt anything.
            QVERIFY(download->received < 12 + payload.size());
        }
    }

    void aSocketAcceptedAfterStopIsDestroyed()
    {
        runTask(relay().stop());
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost, 0));
        RecordingSocket client;
        client.connectTo(server.serverPort());
        QTRY_VERIFY(server.hasPendingConnections());
        // The pointer turns null when the socket is destroyed. The server is the socket's parent
        // and lives until the end of the case, so it cannot be the one that destroys it before the
        // check.
        QPointer<QTcpSocket> accepted = server.nextPendingConnection();
        // This is what happens when a connection was accepted just before the stop: it must be
        // closed and destroyed, not added to a relay that no longer runs.
        relay().handleConnection(accepted);
        QTRY_VERIFY(client.hasEnded());
        QTRY_VERIFY(accepted.isNull());
        QVERIFY(relay().connections().isEmpty());
    }

    // ------------------------------------------------------------ UDP ASSOCIATE

    void udpAssociateIsAnsweredWithTheRelaysOwnSocket()
    {
        UdpTestEndpoint inbound;
        _peer->setScript({.commandReply = reply(0, QHostAddress(QHostAddress::AnyIPv4), inbound.socket.localPort())});
        auto client = openClient();
        client->write(greeting() + request(3, QHostAddress(QHostAddress::AnyIPv4), 0));
        QTRY_COMPARE(client->received().size(), 12);
        const QByteArray answer = client->received().sliced(2);
        QCOMPARE(answer.first(8), QByteArray("\x05\x00\x00\x01\x7f\x00\x00\x01", 8));
        const quint16 relayPort = replyPort(answer);
        QVERIFY(relayPort > 0);
        QVERIFY(relayPort != inbound.socket.localPort());

        UdpTestEndpoint app;
        const QByteArray outgoing = udpDatagram(QHostAddress("127.0.0.1"), 53, "query");
        app.sendTo(relayPort, outgoing);
        QTRY_COMPARE(inbound.received.size(), 1);
        QCOMPARE(inbound.received.first().data(), outgoing); // 0.0.0.0 in the reply meant 127.0.0.1
        const QByteArray incoming = udpDatagram(QHostAddress("127.0.0.1"), 53, "answer");
        // The answer goes back to the address the relay sent from, as a real server would do it.
        inbound.socket.writeDatagram(incoming, inbound.received.first().senderAddress(),
                                     quint16(inbound.received.first().senderPort()));
        QTRY_COMPARE(app.received.size(), 1);
        QCOMPARE(app.received.first().data(), incoming);
        QCOMPARE(app.received.first().senderPort(), relayPort);
    }

    void udpSourcesAreMatchedByAddressAndPort()
    {
        UdpTestEndpoint inbound;
        _peer->setScript({.commandReply = reply(0, QHostAddress::LocalHost, inbound.socket.localPort())});
        auto client = openClient();
        client->write(greeting() + request(3, QHostAddress(QHostAddress::AnyIPv4), 0));
        QTRY_COMPARE(client->received().size(), 12);
        const quint16 relayPort = replyPort(client->received().sliced(2));

        // The inbound speaks first: nobody to hand it to yet.
        inbound.socket.writeDatagram("too early", QHostAddress::LocalHost, relayPort);
        UdpTestEndpoint app;
        app.sendTo(relayPort, "from the app");
        // Only the app's datagram counts here. The first datagram from a local program makes it
        // the client of this association, so the app has to send before the intruder does.
        QTRY_COMPARE(inbound.received.size(), 1);
        const QHostAddress relayAddress = inbound.received.first().senderAddress();
        // The relay's source port is learned from the datagram itself, so the reply below reaches
        // it whichever port it uses towards the inbound.
        const auto relaySource = quint16(inbound.received.first().senderPort());

        // A second local program, and one on another loopback address with the inbound's port
        // number, are neither the client nor the inbound.
        UdpTestEndpoint intruder;
        intruder.sendTo(relayPort, "intruder");
        // Shares only the port number with the inbound. A comparison by port alone would take its
        // datagram for a reply and hand it to the app.
        UdpTestEndpoint lookalike(QHostAddress("127.0.0.2"), inbound.socket.localPort());
        lookalike.sendTo(relayPort, "lookalike");
        app.sendTo(relayPort, "marker");
        // The marker was sent last. When it is the second datagram to arrive, the two before it
        // were dropped and not merely late.
        QTRY_COMPARE(inbound.received.size(), 2);
        QCOMPARE(inbound.received.last().data(), QByteArray("marker"));
        inbound.socket.writeDatagram("reply", relayAddress, relaySource);
        QTRY_COMPARE(app.received.size(), 1);
        // Being first, "reply" also shows that "too early" was dropped and not kept until a client
        // was known.
        QCOMPARE(app.received.first().data(), QByteArray("reply"));
        QVERIFY(intruder.received.isEmpty());
        QVERIFY(lookalike.received.isEmpty());
    }

    void failedUdpAssociatePassesUnchanged()
    {
        // The refusal carries a port other than zero, so the case would notice if the relay
        // rewrote the address of a failed reply as it does for a successful one.
        const QByteArray refusal = reply(1, QHostAddress(QHostAddress::AnyIPv4), 5000);
        _peer->setScript({.commandReply = refusal});
        auto client = openClient();
        client->write(greeting() + request(3, QHostAddress(QHostAddress::AnyIPv4), 0));
        QTRY_COMPARE(client->received(), QByteArray("\x05\x00", 2) + refusal);
        ProxyConnection* connection = relay().connections().first();
        // Starts as true, so the check fails unless the connection's thread has really looked and
        // found no UDP socket.
        bool hasUdpRelay = true;
        LoopbackProxyFixture::onThreadOf(connection, [&] { hasUdpRelay = connection->udpRelaySocket() != nullptr; });
        QVERIFY(!hasUdpRelay);
    }
};

QV_REGISTER_TEST(RateLimitingProxyTest)
#include "RateLimitingProxyTest.moc"
