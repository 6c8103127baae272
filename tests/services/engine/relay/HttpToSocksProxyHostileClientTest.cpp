#include "services/engine/LocalPortSet.h"
#include "services/engine/relay/HttpRequestHead.h"
#include "services/engine/relay/HttpToSocksProxy.h"
#include "support/ConsoleCapture.h"
#include "support/FloodSender.h"
#include "support/ProcessMemory.h"
#include "support/LoopbackProxyFixture.h"
#include "support/RecordingSocket.h"
#include "support/ScriptedSocksPeer.h"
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

namespace {
constexpr auto hostileHeadBound = 1000ms;
const QByteArray badRequest("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
const QByteArray established("HTTP/1.1 200 Connection Established\r\n\r\n");

QByteArray validHead(QRandomGenerator& random)
{
    QByteArray head = random.bounded(2) ? "CONNECT example.com:443 HTTP/1.1\r\n" : "GET http://example.com/a?b=1 HTTP/1.1\r\n";
    for (int n = int(random.bounded(6)); n > 0; --n)
        head += "X-F" + QByteArray::number(n) + ": value " + QByteArray::number(random.bounded(1000)) + "\r\n";
    return head + "\r\n";
}

QByteArray fuzzedHead(QRandomGenerator& random)
{
    QByteArray head = validHead(random);
    switch (random.bounded(4)) {
    case 0: { // random bytes ending like a head
        QByteArray noise(1 + int(random.bounded(400)), '\0');
        for (char& c : noise)
            c = char(random.bounded(256));
        return noise + "\r\n\r\n";
    }
    case 1: // cut short: waits for the time bound
        return head.first(int(random.bounded(head.size())));
    case 2: // a few bytes changed
        for (int n = 1 + int(random.bounded(3)); n > 0; --n)
            head[int(random.bounded(head.size() - 4))] = char(random.bounded(256));
        return head;
    default:
        return head;
    }
}

// What the relay was sent after the SOCKS5 request: a forwarded head must be plain lines.
bool isCleanForwardedHead(const QByteArray& sent)
{
    const qsizetype end = sent.indexOf("\r\n\r\n");
    const QByteArray head = end < 0 ? sent : sent.first(end + 2);
    for (qsizetype i = 0; i < head.size(); ++i) {
        const auto c = quint8(head[i]);
        const bool lineEnd = c == '\r' && i + 1 < head.size() && head[i + 1] == '\n';
        const bool newline = c == '\n' && i > 0 && head[i - 1] == '\r';
        if ((c < 0x20 && c != '\t' && !lineEnd && !newline) || c == 0x7f)
            return false;
    }
    return true;
}
} // namespace

// Clients of the HTTP proxy that send what no browser would: endless, huge, malformed and
// mutated heads, and a crowd of clients that never finish theirs; the proxy answers each with
// 400 or a close, stays bounded, and keeps serving the good client. A scripted SOCKS5 peer
// stands in for the relay, so what the proxy sends on can be seen.
class HttpToSocksProxyHostileClientTest : public QObject
{
    Q_OBJECT

    HttpToSocksProxy& proxy() { return HttpToSocksProxy::instance(); }

    std::unique_ptr<RecordingSocket> send(const QByteArray& bytes) { return _fixture.sendToHttpProxy(bytes); }

    LoopbackProxyFixture _fixture;
    const LocalPortSet::Ports& _ports = _fixture.ports;
    std::unique_ptr<ScriptedSocksPeer>& _relay = _fixture.peer;

private slots:
    void init()
    {
        HttpToSocksProxy::Timings timings;
        timings.headTimeout = hostileHeadBound;
        QVERIFY(_fixture.startHttpProxy(timings));
    }

    void cleanup() { _fixture.stop(); }

    void anUnfinishedHeadIsClosedAfterTheBound()
    {
        QElapsedTimer clock;
        clock.start();
        auto client = send("GET http://example.com/ HTTP/1.1\r\nHost: exa");
        QTRY_VERIFY_WITH_TIMEOUT(client->hasEnded(), int(hostileHeadBound.count()) + 4000);
        QVERIFY(clock.elapsed() >= hostileHeadBound.count() - 50);
        QVERIFY(client->received().isEmpty());
        QCOMPARE(_relay->sessionCount(), 0);
    }

    // A 10 MB head is refused once the longest head is in: the proxy reads no further.
    void aHugeHeadIsRefusedWithoutBeingRead()
    {
        const qint64 before = ProcessMemory::residentBytes();
        ProcessMemory::resetPeak();
        FloodSender flood(quint16(_ports.rateLimitHttpPort), "GET http://example.com/ HTTP/1.1\r\nX-Long: ",
                          10 * 1024 * 1024, 'x');
        QTRY_VERIFY_WITH_TIMEOUT(flood.hasEnded(), 10000);
        QVERIFY2(flood.received().startsWith(badRequest) || flood.received().isEmpty(), flood.received().constData());
        const qint64 growth = ProcessMemory::peakBytes() - before;
        qInfo("sent %lld KB of 10 MB, the process grew by at most %.1f MB", flood.sent() / 1024, double(growth) / (1024 * 1024));
        QVERIFY(growth < 16 * 1024 * 1024);
        QCOMPARE(_relay->sessionCount(), 0);
    }

    // 10,000 short fields fit the size limit: read in linear time and sent on, each once.
    void tenThousandFieldsAreReadAndSentOn()
    {
        _relay->setScript({.echo = false});
        QByteArray head = "GET http://example.com/ HTTP/1.1\r\n";
        for (int n = 0; n < 10000; ++n)
            head += "a:" + QByteArray::number(n % 10) + "\r\n";
        head += "\r\n";
        QVERIFY(head.size() <= HttpRequestHead::maxSize);
        QElapsedTimer clock;
        clock.start();
        auto client = send(head);
        QTRY_VERIFY(_relay->sessionCount() == 1 && _relay->session(0).afterRequest.endsWith("Connection: close\r\n\r\n"));
        qInfo("a head of 10,000 fields went on after %lld ms", clock.elapsed());
        QCOMPARE(_relay->session(0).afterRequest.count("\r\na: "), 10000);
    }

    // A seeded, bounded loop of random, cut and mutated heads: every client gets a 400 or a
    // close or is served, and what reaches the relay is plain lines only. The relay's stand-in
    // echoes, so a served GET receives the very head that was sent on.
    void fuzzedHeadsEndWithA400OrAClose()
    {
        _relay->setScript({.echo = true});
        QRandomGenerator random(9112);
        int refused = 0, closed = 0, served = 0;
        for (int batch = 0; batch < 4; ++batch) {
            std::vector<std::unique_ptr<RecordingSocket>> clients;
            for (int i = 0; i < 50; ++i)
                clients.push_back(send(fuzzedHead(random)));
            const auto settled = [&clients] {
                return std::all_of(clients.begin(), clients.end(), [](const auto& client) {
                    return client->hasEnded() || client->received().contains("\r\n\r\n");
                });
            };
            QVERIFY(QTest::qWaitFor(settled, int(hostileHeadBound.count()) + 8000));
            for (const auto& client : clients) {
                const QByteArray& received = client->received();
                if (received == badRequest) {
                    ++refused;
                } else if (received.isEmpty()) {
                    ++closed;
                } else if (received.startsWith(established)) {
                    ++served;
                } else {
                    ++served;
                    QVERIFY2(isCleanForwardedHead(received), received.toHex().constData());
                }
            }
        }
        qInfo("200 fuzzed heads: %d refused with 400, %d closed, %d served", refused, closed, served);
        QVERIFY(refused > 0 && closed > 0 && served > 0);
    }

    // A crowd of good clients at once, each with its whole head and first bytes in one write:
    // none counts toward the limit of unfinished heads, all are served.
    void aBurstOfGoodClientsIsServedWhole()
    {
        _fixture.stop();
        QVERIFY(_fixture.startHttpProxy(HttpToSocksProxy::Timings{}));
        _relay->setScript({.echo = true});
        constexpr int burst = 300;
        std::vector<std::unique_ptr<RecordingSocket>> clients;
        for (int i = 0; i < burst; ++i)
            clients.push_back(send("CONNECT example.com:443 HTTP/1.1\r\n\r\nclient " + QByteArray::number(i)));
        const auto answerOf = [](int i) { return established + "client " + QByteArray::number(i); };
        QCOMPARE(LoopbackProxyFixture::servedWhole(clients, answerOf, Millis(TestBounds::allowMs(10000))), burst);
    }

    // 200 clients that send one byte of a head every 100 ms: the good client beside them is
    // served, and each of them is closed after the bound.
    void slowClientsCannotStarveAGoodOne()
    {
        _relay->setScript({.echo = true});
        const QByteArray endless = "GET http://example.com/" + QByteArray(200, 'p') + " HTTP/1.1\r\n\r\n";
        QElapsedTimer sinceConnect;
        sinceConnect.start();
        TrickleClients slow(200, quint16(_ports.rateLimitHttpPort), endless, 100ms);
        QTRY_VERIFY(slow.bytesSent() >= 3);

        QElapsedTimer clock;
        clock.start();
        auto good = send("CONNECT example.com:443 HTTP/1.1\r\n\r\n");
        QTRY_COMPARE(good->received(), established);
        const QByteArray payload(256 * 1024, 'g');
        good->socket().write(payload);
        QTRY_COMPARE(good->received().size(), established.size() + payload.size());
        qInfo("the good client's CONNECT and 256 KB echo took %lld ms beside 200 slow clients", clock.elapsed());

        QTRY_VERIFY_WITH_TIMEOUT(slow.endedCount() == slow.count(), int(hostileHeadBound.count()) + 4000);
        qInfo("all 200 slow clients were closed %lld ms after they connected (bound %lld ms)", sinceConnect.elapsed(),
              qint64(hostileHeadBound.count()));
        QVERIFY(!good->hasEnded());
    }
};

QV_REGISTER_TEST(HttpToSocksProxyHostileClientTest)
#include "HttpToSocksProxyHostileClientTest.moc"
