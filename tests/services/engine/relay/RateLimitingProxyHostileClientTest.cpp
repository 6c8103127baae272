#include "services/engine/LocalPortSet.h"
#include "services/engine/relay/ProxyConnection.h"
#include "services/engine/relay/RateLimitingProxy.h"
#include "support/FloodSender.h"
#include "support/ProcessMemory.h"
#include "support/LoopbackProxyFixture.h"
#include "support/RecordingSocket.h"
#include "support/ScriptedSocksPeer.h"
#include "support/Socks5Messages.h"
#include "support/TestBounds.h"
#include "support/TestCoro.h"
#include "support/TestPorts.h"
#include "support/TestRegistry.h"
#include "support/TrickleClients.h"

#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QTest>
#include <memory>
#include <vector>

using namespace Socks5Messages;

namespace {
constexpr auto hostileNegotiationBound = 1000ms;

QByteArray bytes(std::initializer_list<int> values)
{
    QByteArray out;
    for (int value : values)
        out += char(value);
    return out;
}

QByteArray failure(int rep)
{
    return bytes({5, rep, 0, 1, 0, 0, 0, 0, 0, 0});
}

// What a SOCKS5 server may be sent, judged without the relay's code: the inbound must never
// see a message the relay should have refused.
bool isValidGreeting(const QByteArray& greeting)
{
    return greeting.size() >= 3 && greeting[0] == 5 && quint8(greeting[1]) >= 1 && greeting.size() == 2 + quint8(greeting[1]);
}

bool isValidRequest(const QByteArray& request)
{
    if (request.size() < 7 || request[0] != 5 || request[1] < 1 || request[1] > 3)
        return false;
    switch (request[3]) {
    case 1:
        return request.size() == 10;
    case 4:
        return request.size() == 22;
    case 3:
        return request.size() == 7 + quint8(request[4]);
    default:
        return false;
    }
}

// A valid negotiation: a greeting with some methods and a request of a random address type.
QByteArray validNegotiation(QRandomGenerator& random)
{
    QByteArray methods;
    for (int n = 1 + int(random.bounded(4)); n > 0; --n)
        methods += char(random.bounded(3));
    QByteArray request = bytes({5, 1 + int(random.bounded(2)), 0});
    switch (random.bounded(3)) {
    case 0:
        request += bytes({1, 127, 0, 0, 1});
        break;
    case 1:
        request += char(4) + QByteArray(15, '\0') + char(1);
        break;
    default: {
        const int length = int(random.bounded(256));
        request += char(3) + QByteArray(1, char(length)) + QByteArray(length, 'h');
    }
    }
    request += bytes({0x1f, 0x90});
    return greeting(methods) + request;
}

QByteArray fuzzedInput(QRandomGenerator& random)
{
    QByteArray input = validNegotiation(random);
    switch (random.bounded(4)) {
    case 0: { // random bytes
        QByteArray noise(1 + int(random.bounded(600)), '\0');
        for (char& c : noise)
            c = char(random.bounded(256));
        return noise;
    }
    case 1: // cut short
        return input.first(int(random.bounded(input.size())));
    case 2: // a few bytes changed
        for (int n = 1 + int(random.bounded(3)); n > 0; --n)
            input[int(random.bounded(input.size()))] = char(random.bounded(256));
        return input;
    default: // whole, then noise the data path carries
        return input + "data";
    }
}
} // namespace

// Clients of the relay that send what no SOCKS5 client would: bad or endless negotiations,
// floods, and a crowd of clients that never finish; the relay stays bounded in memory and
// time and keeps serving the good client.
class RateLimitingProxyHostileClientTest : public QObject
{
    Q_OBJECT

    RateLimitingProxy& relay() { return RateLimitingProxy::instance(); }

    std::unique_ptr<RecordingSocket> openClient() { return _fixture.openRelayClient(); }

    LoopbackProxyFixture _fixture;
    const LocalPortSet::Ports& _ports = _fixture.ports;
    std::unique_ptr<ScriptedSocksPeer>& _peer = _fixture.peer;

private slots:
    void init()
    {
        RateLimitingProxy::Timings timings;
        timings.bindRetryPause = 20ms;
        timings.negotiationTimeout = hostileNegotiationBound;
        // Every connection is served whole by one of these workers, its negotiation included,
        // as in use.
        relay().setWorkerThreads(4);
        QVERIFY(_fixture.startRelay(timings));
    }

    void cleanup() { _fixture.stop(); }

    void productBounds()
    {
        QCOMPARE(RateLimitingProxy::Timings().negotiationTimeout, 10000ms);
        QCOMPARE(RateLimitingProxy::Timings().evictableAfter, 1000ms);
        QCOMPARE(RateLimitingProxy::negotiatingConnectionLimit, 128);
    }

    // Each bad message is answered at once (or closed where SOCKS5 has no answer), and the
    // inbound never sees it.
    void badMessagesAreRefusedAtOnce_data()
    {
        QTest::addColumn<QByteArray>("greeting");
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<QByteArray>("answer");
        QTest::newRow("SOCKS4 greeting") << bytes({4, 1, 0, 80, 127, 0, 0, 1, 0}) << QByteArray() << QByteArray();
        QTest::newRow("HTTP instead of SOCKS") << QByteArray("GET / HTTP/1.1\r\n\r\n") << QByteArray() << QByteArray();
        QTest::newRow("no methods") << bytes({5, 0}) << QByteArray() << bytes({5, 0xff});
        QTest::newRow("request of another version") << greeting() << bytes({4, 1, 0, 1, 127, 0, 0, 1, 0, 80}) << QByteArray();
        QTest::newRow("unknown command") << greeting() << bytes({5, 9, 0, 1, 127, 0, 0, 1, 0, 80}) << failure(7);
        QTest::newRow("command 0") << greeting() << bytes({5, 0, 0, 1, 127, 0, 0, 1, 0, 80}) << failure(7);
        QTest::newRow("unknown address type") << greeting() << bytes({5, 1, 0, 9}) << failure(8);
        QTest::newRow("address type 0") << greeting() << bytes({5, 1, 0, 0, 1, 2}) << failure(8);
    }
    void badMessagesAreRefusedAtOnce()
    {
        QFETCH(QByteArray, greeting);
        QFETCH(QByteArray, request);
        QFETCH(QByteArray, answer);
        auto client = openClient();
        client->write(greeting + request + QByteArray(4096, '\x09'));
        const QByteArray methodReply = request.isEmpty() ? QByteArray() : QByteArray("\x05\x00", 2);
        QElapsedTimer clock;
        clock.start();
        QTRY_VERIFY(client->hasEnded());
        QVERIFY2(clock.elapsed() < hostileNegotiationBound.count(), "closed by the time bound, not at once");
        QCOMPARE(client->received(), methodReply + answer);
        for (int i = 0; i < _peer->sessionCount(); ++i)
            QVERIFY(_peer->session(i).request.isEmpty());
        QTRY_VERIFY(relay().connections().isEmpty());
    }

    // The negotiation buffer holds no more than the message being read; what the client sends
    // on waits in its socket.
    void theNegotiationBufferHoldsOneMessageAtMost()
    {
        _peer->setScript({.methodReply = QByteArray()}); // the inbound never chooses
        auto client = openClient();
        client->write(greeting() + QByteArray(300000, '\x05'));
        QTRY_VERIFY(_peer->sessionCount() > 0 && !_peer->session(0).greeting.isEmpty());
        QTRY_VERIFY(!relay().connections().isEmpty());
        ProxyConnection* connection = relay().connections().first();
        SocksHandshakeStage stage = SocksHandshakeStage::complete;
        qint64 buffered = -1;
        qint64 waitingInSocket = 0;
        LoopbackProxyFixture::onThreadOf(connection, [&] {
            stage = connection->_stage;
            buffered = connection->_clientHandshakeBuffer.length();
            waitingInSocket = connection->clientSocket()->bytesAvailable();
        });
        QCOMPARE(stage, SocksHandshakeStage::methodResponse);
        QCOMPARE(buffered, 0);
        QVERIFY(waitingInSocket > 0);
        QTRY_VERIFY(client->hasEnded()); // the time bound
        QVERIFY(client->received().isEmpty());
    }

    // The relay's own loop only accepts: a connection is served by a worker from its first
    // byte, so a crowd of clients negotiating costs that loop nothing.
    void aNegotiationRunsOnAWorkerThread()
    {
        _peer->setScript({.methodReply = QByteArray()}); // the inbound never chooses
        auto client = openClient();
        client->write(greeting());
        QTRY_VERIFY(_peer->sessionCount() > 0 && !_peer->session(0).greeting.isEmpty());
        QCOMPARE(relay().connections().size(), 1);
        ProxyConnection* connection = relay().connections().first();
        QVERIFY(connection->thread() != relay().thread());
        SocksHandshakeStage stage = SocksHandshakeStage::complete;
        LoopbackProxyFixture::onThreadOf(connection, [&] { stage = connection->_stage; });
        QCOMPARE(stage, SocksHandshakeStage::methodResponse);
    }

    void restartWith(const RateLimitingProxy::Timings& timings)
    {
        runTask(relay().stop());
        relay().setTimings(timings);
        QVERIFY(runTask(relay().start()));
    }

    // At the limit of connections waiting on their client, the next one closes the one that has
    // waited longest (once it has waited the bound), whichever worker serves it, long before the
    // time bound would.
    void theLongestWaitingNegotiationMakesRoomForANewOne()
    {
        RateLimitingProxy::Timings timings = relay().timings();
        timings.negotiationTimeout = 60s;
        timings.evictableAfter = 1ms;
        restartWith(timings);
        // Each client has its method choice and owes its request.
        const auto waitingForTheirRequest = [](const std::vector<std::unique_ptr<RecordingSocket>>& clients) {
            return std::all_of(clients.begin(), clients.end(), [](const auto& c) { return c->received().size() == 2; });
        };
        std::vector<std::unique_ptr<RecordingSocket>> clients;
        clients.push_back(openClient());
        clients.back()->write(greeting());
        QTRY_VERIFY(waitingForTheirRequest(clients));
        while (int(clients.size()) < RateLimitingProxy::negotiatingConnectionLimit) {
            clients.push_back(openClient());
            clients.back()->write(greeting());
        }
        QTRY_VERIFY(waitingForTheirRequest(clients));
        QVERIFY(!clients.front()->hasEnded());

        auto next = openClient();
        next->write(greeting());
        QTRY_VERIFY(clients.front()->hasEnded());
        QTRY_COMPARE(next->received().size(), 2);
        QVERIFY(!next->hasEnded());
        for (size_t i = 1; i < clients.size(); ++i)
            QVERIFY(!clients[i]->hasEnded());
    }

    // Clients that say nothing cost the inbound nothing: its connection is asked for once a
    // client has sent its first bytes, so a good client behind a silent crowd is not queued
    // behind theirs at the inbound.
    void silentClientsHoldNoConnectionOfTheInbound()
    {
        std::vector<std::unique_ptr<RecordingSocket>> silent;
        for (int i = 0; i < 50; ++i)
            silent.push_back(openClient());
        QTRY_COMPARE(relay().connections().size(), 50);
        auto good = openClient();
        good->write(greeting() + connectTo(80));
        QTRY_COMPARE(good->received().size(), 12);
        QCOMPARE(_peer->sessionCount(), 1);
    }

    // A crowd of good clients at once, each with its whole negotiation in one write as tun2socks
    // sends them when many flows start together: none counts toward the limit, all are served.
    void aBurstOfGoodClientsIsServedWhole()
    {
        restartWith(RateLimitingProxy::Timings{});
        _peer->setScript({.echo = true});
        constexpr int burst = 300;
        std::vector<std::unique_ptr<RecordingSocket>> clients;
        for (int i = 0; i < burst; ++i) {
            clients.push_back(openClient());
            clients.back()->write(greeting() + connectTo(80) + "client " + QByteArray::number(i));
        }
        const auto answerOf = [](int i) {
            return QByteArray("\x05\x00", 2) + reply(0, QHostAddress::LocalHost, 0) + "client " + QByteArray::number(i);
        };
        QCOMPARE(LoopbackProxyFixture::servedWhole(clients, answerOf, Millis(TestBounds::allowMs(10000))), burst);
    }

    // A seeded, bounded loop of random, cut and mutated negotiations: no crash, every client
    // ends or completes, and only valid messages reach the inbound.
    void fuzzedNegotiationsEndWithAnAnswerOrAClose()
    {
        _peer->setScript({.echo = true});
        QRandomGenerator random(1928);
        for (int batch = 0; batch < 6; ++batch) {
            std::vector<std::unique_ptr<RecordingSocket>> clients;
            for (int i = 0; i < 50; ++i) {
                clients.push_back(openClient());
                clients.back()->write(fuzzedInput(random));
            }
            const auto settled = [&clients] {
                return std::all_of(clients.begin(), clients.end(), [](const auto& client) {
                    // Ended, or through the negotiation: the method reply and a whole reply.
                    return client->hasEnded() || client->received().size() >= 12;
                });
            };
            QVERIFY(QTest::qWaitFor(settled, 10000));
            for (const auto& client : clients) {
                const QByteArray& received = client->received();
                QVERIFY2(received.isEmpty() || received.startsWith(QByteArray("\x05\x00", 2)) || received == "\x05\xff",
                         received.toHex().constData());
            }
            clients.clear();
            QTRY_VERIFY(relay().connections().isEmpty());
        }
        for (int i = 0; i < _peer->sessionCount(); ++i) {
            const ScriptedSocksPeer::Session& session = _peer->session(i);
            QVERIFY2(session.greeting.isEmpty() || isValidGreeting(session.greeting), session.greeting.toHex().constData());
            QVERIFY2(session.request.isEmpty() || isValidRequest(session.request), session.request.toHex().constData());
        }
    }

    // One client streams 512 MB behind a negotiation that cannot go on: the process does not
    // grow with it, and the connection ends.
    void aFloodBehindAStuckNegotiationKeepsMemoryBounded_data()
    {
        QTest::addColumn<QByteArray>("prefix");
        QTest::addColumn<bool>("inboundSilent");
        QTest::newRow("after an unknown address type") << greeting() + bytes({5, 1, 0, 9}) << false;
        QTest::newRow("while the inbound does not answer") << greeting() << true;
    }
    void aFloodBehindAStuckNegotiationKeepsMemoryBounded()
    {
        QFETCH(QByteArray, prefix);
        QFETCH(bool, inboundSilent);
        if (inboundSilent)
            _peer->setScript({.methodReply = QByteArray()});
        const qint64 before = ProcessMemory::residentBytes();
        ProcessMemory::resetPeak();
        FloodSender flood(quint16(_ports.rateLimitPort), prefix, qint64(512) * 1024 * 1024, '\x09');
        QTRY_VERIFY_WITH_TIMEOUT(flood.hasEnded(), int(hostileNegotiationBound.count()) + 5000);
        const qint64 growth = ProcessMemory::peakBytes() - before;
        qInfo("%s: sent %lld MB, the process grew by at most %.1f MB", QTest::currentDataTag(),
              flood.sent() / (1024 * 1024), double(growth) / (1024 * 1024));
        QVERIFY2(growth < 16 * 1024 * 1024, qPrintable(QString::number(growth)));
        QVERIFY(flood.sent() < 512 * 1024 * 1024);
        QTRY_VERIFY(relay().connections().isEmpty());
    }

    // 200 clients that send one byte every 100 ms never finish: the good client beside them
    // still gets its bytes through, and each of them is closed after the bound.
    void slowClientsCannotStarveAGoodOne()
    {
        _peer->setScript({.echo = true});
        // A greeting and a request for a 255-byte name: longer than the bound allows at that pace.
        const QByteArray endless = greeting() + bytes({5, 1, 0, 3, 255}) + QByteArray(255, 'h') + bytes({0, 80});
        QElapsedTimer sinceConnect;
        sinceConnect.start();
        TrickleClients slow(200, quint16(_ports.rateLimitPort), endless, 100ms);
        QTRY_VERIFY(slow.bytesSent() >= 3);

        QElapsedTimer clock;
        clock.start();
        auto good = openClient();
        good->write(greeting() + connectTo(80));
        QTRY_COMPARE(good->received().size(), 12);
        const QByteArray payload(256 * 1024, 'g');
        good->write(payload);
        QTRY_COMPARE(good->received().size(), 12 + payload.size());
        qInfo("the good client's negotiation and 256 KB echo took %lld ms beside 200 slow clients", clock.elapsed());

        QTRY_VERIFY_WITH_TIMEOUT(slow.endedCount() == slow.count(), int(hostileNegotiationBound.count()) + 4000);
        qInfo("all 200 slow clients were closed %lld ms after they connected (bound %lld ms)", sinceConnect.elapsed(),
              qint64(hostileNegotiationBound.count()));
        QVERIFY(!good->hasEnded());
        QCOMPARE(relay().connections().size(), 1);
    }
};

QV_REGISTER_TEST(RateLimitingProxyHostileClientTest)
#include "RateLimitingProxyHostileClientTest.moc"
