/*
 * Checks how the relay shares a byte budget among its connections: what is sent at once, what is
 * queued, when a source is paused and how a queue drains. Most cases connect real sockets to a
 * scripted SOCKS peer, empty the token buckets, hand data straight to a connection and then move
 * the clock or set the tokens. That needs the connections on the test's own thread, so the relay
 * starts without workers. The transfers at the end go back to the real clock and also run with
 * worker threads. Clock, relay and worker count are shared state, which the cleanup puts back.
 */
#include "base/Clock.h"
#include "services/engine/LocalPortSet.h"
#include "services/engine/relay/ProxyConnection.h"
#include "services/engine/relay/RateLimitingProxy.h"
#include "support/ConsoleCapture.h"
#include "support/ManualClock.h"
#include "support/RecordingSocket.h"
#include "support/ScriptedSocksPeer.h"
#include "support/Socks5Messages.h"
#include "support/TestCoro.h"
#include "support/TestPorts.h"
#include "support/TestRegistry.h"
#include "support/UdpTestEndpoint.h"

#include <QCryptographicHash>
#include <QRandomGenerator>
#include <QTest>
#include <memory>
#include <vector>

using namespace Socks5Messages;

namespace {
QByteArray randomBytes(qsizetype size, quint32 seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator generator(seed);
    generator.fillRange(reinterpret_cast<quint32*>(bytes.data()), size / 4);
    // The generator fills whole 32-bit words, and this loop adds the bytes after the last of them:
    // for a size of 10 the words cover 8 bytes and the loop writes bytes 8 and 9.
    for (qsizetype i = size / 4 * 4; i < size; ++i)
        bytes[i] = char(generator.generate());
    return bytes;
}

// Comparing digests keeps a failure message to 64 characters when the payloads are megabytes long.
QByteArray sha256(const QByteArray& bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}
} // namespace

// The shaping arithmetic runs on a manual clock: tokens only come when a test moves time
// (or sets them), while the drain's 10 ms ticks run on the event loop as they do in use.
class RateLimitingProxyShapingTest : public QObject
{
    Q_OBJECT

    RateLimitingProxy& relay() { return RateLimitingProxy::instance(); }

    // Opens clients whose CONNECT has gone through to the scripted peer; the relay's
    // connections then stand in the order the clients were opened.
    void openClients(int count)
    {
        // Each client finishes its negotiation before the next one connects, which is what fixes
        // the order that connection() relies on.
        for (int i = 0; i < count; ++i) {
            auto client = std::make_unique<RecordingSocket>();
            client->connectTo(quint16(_ports.rateLimitPort));
            client->write(greeting() + connectTo(9));
            // 12 bytes are the 2-byte method reply and the 10-byte command reply. They are taken
            // off, so what a case finds in received() afterwards is payload only.
            QVERIFY(QTest::qWaitFor([&] { return client->received().size() >= 12; }));
            client->take(12);
            _clients.push_back(std::move(client));
        }
        QCOMPARE(relay().connections().size(), count);
    }
    ProxyConnection* connection(int index) { return relay().connections().at(index); }

    // Starts shaping at the speed and empties both buckets, so that only what a test gives
    // is sent.
    void shapeWithEmptyBuckets(int kbps)
    {
        // The call fills both buckets, so the tokens have to be cleared after it and not before.
        relay().setThrottling(true, kbps);
        relay()._downloadTokens = 0;
        relay()._uploadTokens = 0;
    }

    LocalPortSet::Ports _ports;
    ManualClock _clock;
    std::unique_ptr<ScriptedSocksPeer> _peer;
    std::vector<std::unique_ptr<RecordingSocket>> _clients;

private slots:
    void init()
    {
        // The manual clock goes in before the relay starts, so the relay does not begin with a
        // reading of real time.
        Clock::install(&_clock);
        _ports = TestPorts::reservePortSet();
        LocalPortSet::current().setDefaults(_ports);
        _peer = std::make_unique<ScriptedSocksPeer>();
        QVERIFY(_peer->listen(quint16(_ports.socksPort)));
        // The cases reach into the connections from this thread, so they keep them on it.
        relay().setWorkerThreads(0);
        QVERIFY(runTask(relay().start()));
    }

    void cleanup()
    {
        // The relay stops first, while the clock, the peer and the clients its connections use
        // still exist. The worker count is changed only while the relay is stopped, and the clock
        // is taken out last.
        runTask(relay().stop());
        relay().setWorkerThreads(ConnectionWorkers::defaultCount());
        relay().setThrottling(false, 0);
        _clients.clear();
        _peer.reset();
        Clock::install(nullptr);
    }

    void setThrottlingFillsBothBuckets_data()
    {
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<int>("kbps");
        QTest::addColumn<bool>("shaping");
        QTest::addColumn<double>("tokens");
        // A bucket holds three quarters of a second at the given speed, but not less than 8192
        // bytes. 64 kbit/s is 8000 bytes a second, of which three quarters would be 6000, so the
        // lower limit applies; 40,000 kbit/s is 5,000,000 bytes a second and gives 3,750,000.
        QTest::newRow("64 kbit/s") << true << 64 << true << 8192.0;
        QTest::newRow("40,000 kbit/s") << true << 40000 << true << 3750000.0;
        QTest::newRow("enabled at speed 0 is unshaped") << true << 0 << false << 8192.0;
        // The speed still sets the rate and the bucket when shaping is off: 8000 kbit/s is
        // 1,000,000 bytes a second, hence 750,000 tokens.
        QTest::newRow("disabled") << false << 8000 << false << 750000.0;
    }
    void setThrottlingFillsBothBuckets()
    {
        QFETCH(bool, enabled);
        QFETCH(int, kbps);
        relay().setThrottling(enabled, kbps);
        QTEST(relay()._shaping, "shaping");
        QTEST(relay()._downloadTokens, "tokens");
        QTEST(relay()._uploadTokens, "tokens");
        // One kbit/s is 1000 bits a second, or 125 bytes.
        QCOMPARE(relay()._rate, qint64(kbps) * 125);
    }

    void refillFollowsTheClockUpToTheCapacity()
    {
        shapeWithEmptyBuckets(64); // 8000 bytes a second, capacity 8192
        _clock.advanceMilliseconds(500);
        relay().refillDownloadTokens();
        QCOMPARE(relay()._downloadTokens, 4000.0);
        QCOMPARE(relay()._uploadTokens, 0.0); // each bucket refills on its own
        // Ten seconds would add 80,000 tokens to the 4000 already there; the capacity cuts that
        // off at 8192.
        _clock.advanceSeconds(10);
        relay().refillDownloadTokens();
        QCOMPARE(relay()._downloadTokens, 8192.0);
    }

    void aChunkTheTokensCoverInPartIsSplit()
    {
        openClients(1);
        shapeWithEmptyBuckets(8000);
        // Only whole bytes can be sent, so 30,000 of the 100,000 go out at once and 70,000 are
        // queued. The remaining 0.7 of a token has to stay in the bucket, or fractions would be
        // lost with each send and the speed would fall below the one set.
        relay()._downloadTokens = 30000.7;
        const QByteArray chunk = randomBytes(100000, 1);
        connection(0)->handleDownstreamData(chunk);
        QCOMPARE(connection(0)->_downloadQueue.length(), 70000);
        QVERIFY(qAbs(relay()._downloadTokens - 0.7) < 1e-9);
        QTRY_COMPARE(_clients[0]->received().size(), 30000);
        QVERIFY(relay().isDrainTimerActive());

        _clock.advanceMilliseconds(70); // 70,000 tokens at 1,000,000 bytes a second
        QTRY_COMPARE(_clients[0]->received().size(), 100000);
        QCOMPARE(_clients[0]->received(), chunk);
        QTRY_VERIFY(!relay().isDrainTimerActive());
        QVERIFY(relay().pendingConnections().isEmpty());
    }

    void aChunkWaitsBehindQueuedBytesWhateverTheTokens()
    {
        openClients(1);
        shapeWithEmptyBuckets(8000);
        connection(0)->handleDownstreamData("first ");
        // There are now tokens enough for both chunks, yet the second must not be sent directly:
        // it would overtake the 6 bytes still queued and change the order of the stream. Both
        // wait, 12 bytes in all, for the next tick of the drain.
        relay()._downloadTokens = 100000;
        connection(0)->handleDownstreamData("second");
        QCOMPARE(connection(0)->_downloadQueue.length(), 12);
        QTRY_COMPARE(_clients[0]->received(), QByteArray("first second"));
    }

    void uploadIsShapedLikeDownload()
    {
        // Without an echo nothing comes back down, so the upload is the only traffic in this case.
        _peer->setScript({.echo = false});
        openClients(1);
        shapeWithEmptyBuckets(8000);
        // Five tokens let "01234" through and leave five bytes queued. The single millisecond
        // further down adds 1000 tokens at 1,000,000 bytes a second, more than the rest needs.
        relay()._uploadTokens = 5;
        _clients[0]->write("0123456789");
        QTRY_COMPARE(connection(0)->_uploadQueue.length(), 5);
        QTRY_COMPARE(_peer->session(0).afterRequest, QByteArray("01234"));
        _clock.advanceMilliseconds(1);
        QTRY_COMPARE(_peer->session(0).afterRequest, QByteArray("0123456789"));
    }

    void aLongQueuePausesItsSourceUntilItDrainsBelowHalf()
    {
        openClients(1);
        shapeWithEmptyBuckets(8000); // pause above 16,777,216, resume below 8,388,608
        ProxyConnection* c = connection(0);
        // One chunk takes the queue from empty to one byte above the threshold without pausing the
        // source. The pause comes with the next chunk, which finds the queue already too long, so
        // a queue can exceed the threshold by the size of a chunk.
        c->handleDownstreamData(QByteArray(16777217, 'a'));
        QVERIFY(!c->_upstreamPaused);
        c->handleDownstreamData("b");
        QVERIFY(c->_upstreamPaused);
        QCOMPARE(c->_downloadQueue.length(), 16777218); // the pausing chunk is still queued

        // The source must stay paused down to the resume threshold, not just until the queue is
        // below the pause threshold again. If each step empties a full bucket of 750,000 bytes,
        // the twelfth brings the queue from 16,777,218 to 7,777,218 and ends the loop.
        while (c->_downloadQueue.length() >= relay().effectiveResumeThreshold()) {
            QVERIFY(c->_upstreamPaused);
            const qsizetype before = c->_downloadQueue.length();
            _clock.advanceMilliseconds(750); // one full bucket
            QTRY_VERIFY(c->_downloadQueue.length() < before);
        }
        QVERIFY(!c->_upstreamPaused);
        // What has left the queue must be exactly what the client received, so nothing is lost or
        // repeated around the pause.
        QTRY_COMPARE(_clients[0]->received().size(), qsizetype(16777218 - c->_downloadQueue.length()));
    }

    void oneRoundSharesTheTokensOutFromTheCursor()
    {
        openClients(40);
        shapeWithEmptyBuckets(8000);
        for (int i = 0; i < 40; ++i)
            connection(i)->handleDownstreamData(QByteArray(10000, 'x'));
        QCOMPARE(relay().pendingConnections().size(), 40);
        // The list and the cursor are noted before the round, because the round moves the cursor
        // and the checks count from where it began.
        const QList<ProxyConnection*> pending = relay().pendingConnections();
        const int start = relay().drainCursor();

        relay()._downloadTokens = 100000;
        relay().drainPendingConnections();

        // An even split would be 2500 bytes for each of the 40, but a visit sends 4000 here, so
        // 100,000 tokens last for 25 visits. Those go from 10,000 to 6000 queued bytes, the other
        // 15 keep everything, and the cursor stops at the first of them so that the next round
        // begins there.
        for (int j = 0; j < 40; ++j) {
            const qsizetype expected = j < 25 ? 6000 : 10000;
            QCOMPARE(pending[(start + j) % 40]->_downloadQueue.length(), expected);
        }
        QCOMPARE(relay().drainCursor(), (start + 25) % 40);
        QCOMPARE(relay()._downloadTokens, 0.0);
    }

    void threeConnectionsGetAThirdEach()
    {
        openClients(3);
        shapeWithEmptyBuckets(8000);
        for (int i = 0; i < 3; ++i)
            connection(i)->handleDownstreamData(QByteArray(500000, 'x'));
        const QList<ProxyConnection*> pending = relay().pendingConnections();
        const int start = relay().drainCursor();
        relay()._downloadTokens = 1000000;
        relay().drainPendingConnections();
        // Budgets of 333,334: the first two visits take them whole, the last what is left.
        QCOMPARE(pending[start % 3]->_downloadQueue.length(), 500000 - 333334);
        QCOMPARE(pending[(start + 1) % 3]->_downloadQueue.length(), 500000 - 333334);
        // Two budgets of 333,334 use 666,668 of the 1,000,000 tokens, which leaves 333,332 for the
        // third. Rounding the share up in this way leaves no token unused.
        QCOMPARE(pending[(start + 2) % 3]->_downloadQueue.length(), 500000 - 333332);
    }

    void emptyBucketsVisitOneConnectionAndSendNothing()
    {
        openClients(3);
        shapeWithEmptyBuckets(8000);
        for (int i = 0; i < 3; ++i)
            connection(i)->handleDownstreamData(QByteArray(100, 'x'));
        const int start = relay().drainCursor();
        // Both values are below one whole byte, so nothing can be sent in either direction. The
        // cursor still moves on by one, and the same connection does not come first in each round.
        relay()._downloadTokens = 0.9;
        relay()._uploadTokens = 0.4;
        relay().drainPendingConnections();
        QCOMPARE(relay().drainCursor(), (start + 1) % 3);
        for (int i = 0; i < 3; ++i)
            QCOMPARE(connection(i)->_downloadQueue.length(), 100);
    }

    void theLastWaitingConnectionClosingStopsTheDrain()
    {
        openClients(1);
        shapeWithEmptyBuckets(8000);
        connection(0)->handleDownstreamData(QByteArray(1000, 'x'));
        QTRY_VERIFY(relay().isDrainTimerActive());
        // The checks that follow do not wait: closing has to take the connection off the pending
        // list, stop the timer and reset the cursor before it returns. Only the client learns of
        // the end later, through the event loop.
        connection(0)->close();
        QVERIFY(relay().pendingConnections().isEmpty());
        QVERIFY(!relay().isDrainTimerActive());
        QCOMPARE(relay().drainCursor(), 0);
        QTRY_VERIFY(_clients[0]->hasEnded());
    }

    void oversizedDatagramsAreDropped()
    {
        UdpTestEndpoint inbound;
        // The peer's reply names this endpoint as its UDP address, so what the relay forwards from
        // the app arrives here.
        _peer->setScript({.commandReply = reply(0, QHostAddress::LocalHost, inbound.port())});
        RecordingSocket client;
        client.connectTo(quint16(_ports.rateLimitPort));
        client.write(greeting() + request(3, QHostAddress(QHostAddress::AnyIPv4), 0));
        QTRY_COMPARE(client.received().size(), 12);
        const quint16 relayPort = replyPort(client.received().sliced(2));
        relay().setThrottling(true, 64); // capacity 8192

        ConsoleCapture console(false);
        UdpTestEndpoint app;
        // 9000 bytes could not be covered even by a full bucket of 8192, so waiting for tokens
        // would never end. The 8000 bytes sent next fit into the full bucket, and their arrival
        // shows that the large datagram did not block those behind it.
        app.sendTo(relayPort, QByteArray(9000, 'u'));
        app.sendTo(relayPort, QByteArray(8000, 's'));
        QTRY_COMPARE(inbound.received.size(), 1);
        QCOMPARE(inbound.received.first().data(), QByteArray(8000, 's'));
        QVERIFY(console.contains(
            "[RateLimitingProxy] Dropped a UDP datagram (upload) of 9000 bytes: larger than the bucket capacity of 8192 bytes"));
        // The dropped datagram must not stay in the count of waiting bytes either.
        QCOMPARE(relay().connections().first()->_uploadDatagramBytes, 0);
    }

    // ------------------------------------------------------------ whole transfers, real time

    // The whole transfers run with the connections on this thread and on worker threads,
    // which draw on the same buckets.
    void restartWithWorkers(int workers)
    {
        // The init has already started the relay without workers, so there is nothing to change
        // for 0.
        if (workers == 0)
            return;
        runTask(relay().stop());
        relay().setWorkerThreads(workers);
        QVERIFY(runTask(relay().start()));
    }

    void aThrottledDownloadThatEndsWhileBytesWaitArrivesComplete_data()
    {
        QTest::addColumn<int>("workers");
        QTest::newRow("on the relay's thread") << 0;
        QTest::newRow("on four workers") << 4;
    }
    void aThrottledDownloadThatEndsWhileBytesWaitArrivesComplete()
    {
        QFETCH(int, workers);
        // From here on tokens come with real time, since nothing in this case moves the manual
        // clock.
        Clock::install(nullptr);
        restartWithWorkers(workers);
        const QByteArray payload = randomBytes(2 * 1024 * 1024, 7);
        _peer->setScript({.afterReply = payload, .closeAfterReply = true});
        relay().setThrottling(true, 8000); // 1 MB/s with a 750 KB bucket: most of it waits
        RecordingSocket client;
        client.connectTo(quint16(_ports.rateLimitPort));
        client.write(greeting() + connectTo(80));
        // The 2 MiB stay below the pause threshold of 16,777,216 bytes, so the relay can read all
        // of them and the peer can end early. Beyond the first 750,000 bytes, 1,347,152 are left
        // to wait for about 1.35 seconds, and the relay must not close the client before they are
        // sent.
        QTRY_VERIFY(_peer->sessionCount() == 1 && _peer->session(0).ended);
        QTRY_VERIFY_WITH_TIMEOUT(client.hasEnded(), 20000);
        QCOMPARE(client.received().size(), 12 + payload.size());
        QCOMPARE(sha256(client.received().sliced(12)), sha256(payload));
        QTRY_VERIFY(relay().connections().isEmpty());
    }

    void switchingShapingOffMidTransferSendsWhatWaitsAndResumes_data()
    {
        aThrottledDownloadThatEndsWhileBytesWaitArrivesComplete_data();
    }
    void switchingShapingOffMidTransferSendsWhatWaitsAndResumes()
    {
        QFETCH(int, workers);
        Clock::install(nullptr);
        restartWithWorkers(workers);
        // 25,165,824 bytes against a threshold of 16,777,216: the source is sure to be paused when
        // the connection can be watched from this thread.
        const QByteArray payload = randomBytes(24 * 1024 * 1024, 11); // more than the pause threshold
        _peer->setScript({.afterReply = payload, .closeAfterReply = true});
        relay().setThrottling(true, 8000);
        RecordingSocket client;
        client.connectTo(quint16(_ports.rateLimitPort));
        client.write(greeting() + connectTo(80));
        if (workers == 0) {
            QTRY_VERIFY_WITH_TIMEOUT(!relay().connections().isEmpty() && relay().connections().first()->_upstreamPaused,
                                     20000);
        } else {
            // A worker's connection is not to be looked into from here: the shaped download has
            // begun, and at 1 MB/s most of it would still take twenty seconds.
            QTRY_VERIFY_WITH_TIMEOUT(client.received().size() > 1024 * 1024, 20000);
        }
        // The transfer has to be unfinished at this point, or switching the shaping off would have
        // nothing left to send.
        QVERIFY(client.received().size() < 12 + payload.size());

        relay().setThrottling(false, 0);
        // Checked without waiting: once shaping is off no queue is left to drain below the resume
        // threshold, so the call itself has to resume the source. A source left paused would hang
        // the transfer.
        if (workers == 0)
            QVERIFY(!relay().connections().first()->_upstreamPaused);
        QVERIFY(relay().pendingConnections().isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(client.hasEnded(), 20000);
        QCOMPARE(client.received().size(), 12 + payload.size());
        QCOMPARE(sha256(client.received().sliced(12)), sha256(payload));
    }
};

QV_REGISTER_TEST(RateLimitingProxyShapingTest)
#include "RateLimitingProxyShapingTest.moc"
