/*
 * Drives the running relay against SOCKS servers started as separate processes and compares what
 * reaches each side byte by byte. Every case starts with a fresh set of ports and a started relay,
 * launches the kind of server it needs, and then speaks SOCKS5 by hand through a recording client.
 * The server has to be up before the client negotiates, because the relay passes the negotiation
 * on to it. The relay is a single instance shared by the cases, so the cleanup also takes its
 * throttling off again.
 */
#include "services/engine/LocalPortSet.h"
#include "services/engine/relay/RateLimitingProxy.h"
#include "support/LoopbackStreamOrigin.h"
#include "support/RecordingSocket.h"
#include "support/Socks5Messages.h"
#include "support/SocksServerProcess.h"
#include "support/TestCoro.h"
#include "support/TestPorts.h"
#include "support/TestRegistry.h"
#include "support/UdpEchoOrigin.h"
#include "support/UdpTestEndpoint.h"

#include <QRandomGenerator>
#include <QTest>
#include <memory>

using namespace Socks5Messages;

namespace {
// The seed fixes the bytes, so a failing case gets the same payload when it is run again.
QByteArray randomBytes(qsizetype size, quint32 seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator generator(seed);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char(generator.bounded(256));
    return bytes;
}
} // namespace

// The relay between real SOCKS5 servers of the distribution and loopback origins:
// microsocks for TCP, Dante for UDP ASSOCIATE.
class RateLimitingProxyIntegrationTest : public QObject
{
    Q_OBJECT

    RateLimitingProxy& relay() { return RateLimitingProxy::instance(); }

    void startUpstream(SocksServerProcess::Kind kind)
    {
        if (SocksServerProcess::program(kind).isEmpty())
            QSKIP("the SOCKS server package is not installed (scripts/install-deps.sh installs it)");
        _upstream = std::make_unique<SocksServerProcess>(kind);
        QVERIFY2(runTask(_upstream->start(quint16(_ports.socksPort))), qPrintable(_upstream->output()));
    }

    // Sends the greeting, then (microsocks reads one message at a time) the request; takes
    // the 10-byte reply off what was received.
    QByteArray negotiate(RecordingSocket& client, quint16 port, const QByteArray& request)
    {
        client.connectTo(port);
        client.write(greeting());
        // The wait also ends when the connection does, so a refused negotiation does not cost the
        // full ten seconds. A timeout gives an empty result and an early end may give a short one,
        // so callers have to check the size or compare the whole reply.
        if (!QTest::qWaitFor([&] { return client.received().size() >= 2 || client.hasEnded(); }, 10000))
            return {};
        client.take(2);
        client.write(request);
        if (!QTest::qWaitFor([&] { return client.received().size() >= 10 || client.hasEnded(); }, 10000))
            return {};
        return client.take(10);
    }

    LocalPortSet::Ports _ports;
    std::unique_ptr<SocksServerProcess> _upstream;

private slots:
    void init()
    {
        // The ports become the current defaults before the relay starts, since the cases connect
        // to the numbers kept here.
        _ports = TestPorts::reservePortSet();
        LocalPortSet::current().setDefaults(_ports);
        QVERIFY(runTask(relay().start()));
    }

    void cleanup()
    {
        runTask(relay().stop());
        relay().setThrottling(false, 0);
        if (_upstream)
            runTask(_upstream->stop());
        _upstream.reset();
    }

    void payloadsPassByteExact_data()
    {
        QTest::addColumn<LoopbackStreamOrigin::Mode>("mode");
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("kbps");
        const auto echo = LoopbackStreamOrigin::Mode::echo;
        const auto serve = LoopbackStreamOrigin::Mode::serve;
        QTest::newRow("nothing served") << serve << 0 << 0;
        QTest::newRow("one byte served") << serve << 1 << 0;
        QTest::newRow("one byte echoed") << echo << 1 << 0;
        QTest::newRow("64 KiB echoed") << echo << 65536 << 0;
        QTest::newRow("5 MiB echoed") << echo << 5 * 1024 * 1024 << 0;
        QTest::newRow("5 MiB served") << serve << 5 * 1024 * 1024 << 0;
        // At 40,000 kbit/s the relay carries 5,000,000 bytes a second from a bucket of 3,750,000
        // tokens. The 5,242,880 bytes cannot pass on the first fill alone: about 1.5 million of
        // them depend on refills, in each direction of the echo.
        QTest::newRow("5 MiB echoed, shaped at 40 Mbit/s") << echo << 5 * 1024 * 1024 << 40000;
        QTest::newRow("3 MiB served, shaped at 40 Mbit/s") << serve << 3 * 1024 * 1024 << 40000;
    }
    void payloadsPassByteExact()
    {
        QFETCH(LoopbackStreamOrigin::Mode, mode);
        QFETCH(int, size);
        QFETCH(int, kbps);
        startUpstream(SocksServerProcess::Kind::microsocks);
        relay().setThrottling(kbps > 0, kbps);
        const QByteArray payload = randomBytes(size, quint32(size + kbps));
        LoopbackStreamOrigin origin(mode, mode == LoopbackStreamOrigin::Mode::serve ? payload : QByteArray());
        QVERIFY(origin.listen());

        RecordingSocket client;
        const QByteArray answer = negotiate(client, quint16(_ports.rateLimitPort), connectTo(origin.port()));
        QCOMPARE(answer.size(), 10);
        QCOMPARE(answer[1], '\0');
        if (mode == LoopbackStreamOrigin::Mode::echo) {
            // An echoing client can tell only by the count that everything is back, so it closes
            // the connection itself. When the origin serves the payload, the end of the stream is
            // awaited instead, which also covers the payload of 0 bytes.
            client.write(payload);
            QTRY_COMPARE_WITH_TIMEOUT(client.received().size(), payload.size(), 20000);
            client.close();
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(client.hasEnded(), 20000);
        }
        QCOMPARE(client.received(), payload);
        QTRY_VERIFY(relay().connections().isEmpty());
        // Looks at the upload on its own, so that the two directions are each compared with the
        // payload.
        if (mode == LoopbackStreamOrigin::Mode::echo)
            QCOMPARE(origin.received(0), payload);
    }

    void failureRepliesAreThoseOfTheServer()
    {
        startUpstream(SocksServerProcess::Kind::microsocks);
        const auto closedPort = quint16(TestPorts::reservePort());
        RecordingSocket direct;
        // The expected reply is fetched from the server without the relay, so the case does not
        // depend on which failure code this server chooses.
        const QByteArray expected = negotiate(direct, quint16(_ports.socksPort), connectTo(closedPort));
        QCOMPARE(expected.size(), 10);
        QVERIFY(expected[1] != '\0');
        RecordingSocket client;
        QCOMPARE(negotiate(client, quint16(_ports.rateLimitPort), connectTo(closedPort)), expected);
    }

    void datagramsCrossDanteBothWays()
    {
        startUpstream(SocksServerProcess::Kind::dante);
        UdpEchoOrigin origin;
        QVERIFY(origin.listen());
        RecordingSocket control;
        const QByteArray answer =
            negotiate(control, quint16(_ports.rateLimitPort), request(3, QHostAddress(QHostAddress::AnyIPv4), 0));
        QCOMPARE(answer.size(), 10);
        // Version 5, code 0 for success, the reserved byte, address type 1 for IPv4 and then
        // 127.0.0.1. The two bytes left out here are the port.
        QCOMPARE(answer.first(8), QByteArray("\x05\x00\x00\x01\x7f\x00\x00\x01", 8));
        const quint16 relayPort = replyPort(answer);

        UdpTestEndpoint app;
        const QByteArray header = udpDatagram(QHostAddress::LocalHost, origin.port(), {});
        QList<QByteArray> sent;
        // Each datagram waits for its echo before the next one goes out, so index i means the same
        // datagram in all the lists compared below.
        for (int size : {1, 512, 1400, 8000}) {
            sent << randomBytes(size, quint32(size));
            app.sendTo(relayPort, header + sent.last());
            QTRY_COMPARE(app.received.size(), sent.size());
        }
        for (int i = 0; i < sent.size(); ++i) {
            QCOMPARE(origin.received().at(i), sent.at(i));
            QCOMPARE(app.received.at(i).data(), header + sent.at(i));
            QCOMPARE(app.received.at(i).senderPort(), relayPort);
        }

        UdpTestEndpoint intruder;
        intruder.sendTo(relayPort, header + "intruder");
        // The marker goes out after the intruder's datagram. Once its echo is back, the other one
        // has had its turn, and its absence is a result and not a wait that was too short.
        app.sendTo(relayPort, header + "marker");
        QTRY_COMPARE(app.received.size(), sent.size() + 1);
        QCOMPARE(origin.received().last(), QByteArray("marker"));
        QVERIFY(!origin.received().contains("intruder"));
        QVERIFY(intruder.received.isEmpty());
    }
};

QV_REGISTER_TEST(RateLimitingProxyIntegrationTest)
#include "RateLimitingProxyIntegrationTest.moc"
