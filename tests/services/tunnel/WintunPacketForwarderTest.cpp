/*
 * Moves packets between a fake Wintun adapter and UDP endpoints on loopback, and checks the byte
 * counters and the token bucket that throttles both directions. A case creates the adapter, starts
 * its session, binds the socket and then starts forwarding towards one port; injected packets
 * leave by the socket, and datagrams from that peer end in the fake's delivered list. The bucket's
 * time comes from a manual clock and moves only when a case advances it, while the reader's ticks
 * run on the real event loop. Cleanup stops before it releases, and the fake must then be clean.
 */
#include "services/tunnel/WintunPacketForwarder.h"
#include "support/FakeWintun.h"
#include "support/LoopWaits.h"
#include "support/ManualClock.h"
#include "support/TestRegistry.h"
#include "support/UdpEchoOrigin.h"
#include "support/UdpTestEndpoint.h"

#include <QSignalSpy>
#include <QTest>

class WintunPacketForwarderTest : public QObject
{
    Q_OBJECT

    ManualClock _clock;
    // Shared with the forwarder, so the case can still inspect the fake after the forwarder has
    // released its adapter.
    std::shared_ptr<FakeWintun> _wintun;
    std::unique_ptr<WintunPacketForwarder> _forwarder;
    std::unique_ptr<UdpTestEndpoint> _server;
    QStringList _lines;

    WintunPacketForwarder& forwarder() { return *_forwarder; }

    void openTowards(quint16 port)
    {
        // Each step answers an error text or nothing. The order is fixed: the session needs the
        // adapter, and forwarding needs both the session and the bound socket.
        QCOMPARE(forwarder().createAdapter(), std::nullopt);
        QCOMPARE(forwarder().startSession(), std::nullopt);
        QCOMPARE(forwarder().bindSocket(), std::nullopt);
        forwarder().start(QHostAddress::LocalHost, port);
    }
    void openTowardsServer() { openTowards(_server->port()); }
    void serverSends(const QByteArray& data) { _server->sendTo(forwarder().localPort(), data); }
    // Proves the adapter reader has had its chance: a few of its ticks went by.
    void waitForTicks(int ticks = 3)
    {
        // The spy starts at the call, so ticks that went by earlier do not count. Three ticks take
        // about 30 ms at the default period; the five seconds are only for a loaded machine.
        QSignalSpy ticked(_forwarder.get(), &WintunPacketForwarder::adapterReaderTicked);
        QTRY_VERIFY_WITH_TIMEOUT(ticked.size() >= ticks, 5000);
    }

private slots:
    void init()
    {
        // Installed before the forwarder exists and removed after it is destroyed, so the
        // forwarder never mixes manual and real time.
        Clock::install(&_clock);
        _lines.clear();
        _wintun = std::make_shared<FakeWintun>();
        _forwarder = std::make_unique<WintunPacketForwarder>([this](const QString& line) { _lines << line; });
        _forwarder->setWintun(_wintun);
        _server = std::make_unique<UdpTestEndpoint>();
    }

    void cleanup()
    {
        _forwarder->stop();
        _forwarder->release();
        // Asked before the forwarder is destroyed: release() itself must have given everything
        // back, not the destructor.
        QVERIFY(_wintun->isClean());
        _forwarder.reset();
        _server.reset();
        Clock::install(nullptr);
    }

    void defaults()
    {
        const WintunPacketForwarder::Timings timings;
        QCOMPARE(timings.readerPeriod, 10ms);
        QCOMPARE(timings.socketPause, 50ms);
        QCOMPARE(WintunPacketForwarder::ringCapacity, 4194304u);
    }

    void opensTheAdapterAndItsSession()
    {
        openTowardsServer();
        QCOMPARE(_wintun->calls(), (QStringList{"createAdapter Quorvia Owl", "startSession 4194304"}));
        QVERIFY(forwarder().isForwarding());
        QVERIFY(_lines.contains("Packet forwarding started"));
    }

    void failuresCarryTheLastErrorCode()
    {
        _wintun->failCreateAdapter(5);
        QCOMPARE(forwarder().createAdapter(), QString("Failed to create VPN interface: 5"));
        // The planted failure is spent by one call, so the same forwarder can create its adapter
        // on the second try.
        QCOMPARE(forwarder().createAdapter(), std::nullopt);
        _wintun->failStartSession(1450);
        QCOMPARE(forwarder().startSession(), QString("Failed to start VPN session: 1450"));
        // Never given a Wintun library, so there is no system error to report and the code in the
        // message is 0.
        WintunPacketForwarder unbound([](const QString&) {});
        QCOMPARE(unbound.createAdapter(), QString("Failed to create VPN interface: 0"));
        unbound.release(); // nothing held, nothing bound: nothing happens
    }

    void packetsCrossByteExactBothWays()
    {
        UdpEchoOrigin echo;
        QVERIFY(echo.listen());
        openTowards(echo.port());
        // The factor 7 is odd, so the low byte runs through its 256 values before it repeats: byte
        // 37 is 259, stored as 3. A path that stops at zero bytes or changes high ones would show.
        QByteArray packet(1400, '\0');
        for (int i = 0; i < packet.size(); ++i)
            packet[i] = char(i * 7);
        // The length is spelled out because the second byte is zero; without it the array would
        // end after one byte.
        const QByteArray small("\x45\x00\x00\x1c", 4);
        _wintun->injectOutbound(packet);
        _wintun->injectOutbound(small);
        QTRY_COMPARE(_wintun->delivered(), (QList<QByteArray>{packet, small}));
        QCOMPARE(echo.received(), (QList<QByteArray>{packet, small}));
        // 1400 + 4 bytes, counted once in each direction because the echo returns what it gets.
        QCOMPARE(forwarder().bytesOut(), 1404);
        QCOMPARE(forwarder().bytesIn(), 1404);
        // A packet taken from the adapter has to be released exactly once, or the ring would fill
        // up with packets already sent.
        QCOMPARE(_wintun->unreleasedPackets(), 0);
        QCOMPARE(_wintun->badReleases(), 0);

        // Cleanup calls both again after this case, so stopping and releasing have to tolerate a
        // second call.
        forwarder().stop();
        forwarder().release();
        QCOMPARE(forwarder().bytesIn(), 1404); // kept until the next connect resets them
        forwarder().resetCounters();
        QCOMPARE(forwarder().bytesIn(), 0);
        QCOMPARE(forwarder().bytesOut(), 0);
    }

    void datagramsFromAnyoneButTheServerAreDropped_data()
    {
        QTest::addColumn<QString>("foreignAddress");
        // The server is on this address too, so the port alone tells the two senders apart.
        QTest::newRow("another port") << "127.0.0.1";
        QTest::newRow("another address") << "127.0.0.2";
    }
    void datagramsFromAnyoneButTheServerAreDropped()
    {
        QFETCH(QString, foreignAddress);
        openTowardsServer();
        UdpTestEndpoint foreign{QHostAddress(foreignAddress)};
        foreign.sendTo(forwarder().localPort(), "foreign");
        serverSends("from the server");
        // The foreign datagram went first, so a forwarder that let it through would show it ahead
        // of this one.
        QTRY_COMPARE(_wintun->delivered(), (QList<QByteArray>{"from the server"}));
        // "from the server" has 15 bytes; the foreign datagram is not counted.
        QCOMPARE(forwarder().bytesIn(), 15);
    }

    void aFullRingDropsTheDatagram()
    {
        openTowardsServer();
        _wintun->setRingFull(true);
        serverSends("lost");
        // Waits for the failed attempt before the ring is opened again. Without it "lost" might be
        // read late and be delivered after all.
        QTRY_COMPARE(_wintun->allocateCalls(), 1);
        _wintun->setRingFull(false);
        serverSends("kept");
        QTRY_COMPARE(_wintun->delivered(), (QList<QByteArray>{"kept"}));
        QCOMPARE(forwarder().bytesIn(), 4);
    }

    void stoppedForwardingMovesNothing()
    {
        openTowardsServer();
        forwarder().stop();
        _wintun->injectOutbound("stays");
        // Ticks cannot be waited for once forwarding has stopped, so this lets three reader
        // periods, 30 ms, go by on the event loop instead.
        QVERIFY(LoopWaits::timersDueWithinFired(WintunPacketForwarder::Timings().readerPeriod * 3));
        QCOMPARE(_wintun->pendingOutbound(), 1);
        QCOMPARE(_wintun->receiveCalls(), 0);
    }

    void rateFigures_data()
    {
        QTest::addColumn<int>("kbps");
        QTest::addColumn<qint64>("bytesPerSecond");
        QTest::addColumn<int>("elapsedMs");
        QTest::addColumn<double>("bucketAfter");
        // 1000 kbit/s is 1000 × 1000 / 8 = 125,000 bytes a second. The bucket starts with one
        // second's worth and gains half of that in 500 ms: 125,000 + 62,500 = 187,500.
        QTest::newRow("1000 kbit/s") << 1000 << qint64(125000) << 500 << 187500.0;
        // Five seconds would add 625,000 bytes, but the bucket holds at most two seconds' worth,
        // 250,000.
        QTest::newRow("capped at two seconds") << 1000 << qint64(125000) << 5000 << 250000.0;
        QTest::newRow("5000 kbit/s") << 5000 << qint64(625000) << 1000 << 1250000.0;
        // 7 × 1000 / 8 is 875; dividing 7 by 8 first in whole numbers would give 0.
        QTest::newRow("7 kbit/s truncates") << 7 << qint64(875) << 1000 << 1750.0;
        QTest::newRow("0 kbit/s throttles nothing") << 0 << qint64(0) << 1000 << 0.0;
    }
    void rateFigures()
    {
        QFETCH(int, kbps);
        QFETCH(qint64, bytesPerSecond);
        QFETCH(int, elapsedMs);
        QFETCH(double, bucketAfter);
        openTowardsServer();
        forwarder().setThrottling(true, kbps);
        QCOMPARE(forwarder().throttleBytesPerSecond(), bytesPerSecond);
        QCOMPARE(forwarder().bucketBytes(), double(bytesPerSecond)); // one second's worth
        _clock.advanceMilliseconds(elapsedMs);
        // Moving the clock changes nothing by itself: the bucket shows the added budget once the
        // reader has ticked.
        waitForTicks(1);
        QCOMPARE(forwarder().bucketBytes(), bucketAfter);
    }

    void aLowBucketIdlesTheAdapterReaderAndPausesTheSocketReader()
    {
        openTowardsServer();
        forwarder().setThrottling(true, 8); // 1000 B/s: below the 1,024-byte threshold
        _wintun->injectOutbound("waits");
        waitForTicks();
        // Without budget the reader does not even ask for a packet, so it waits in the adapter's
        // ring instead of being taken and dropped.
        QCOMPARE(_wintun->receiveCalls(), 0);
        QCOMPARE(_wintun->pendingOutbound(), 1);

        // Both spies exist before the datagram is sent, so the first pause cannot be missed.
        QSignalSpy paused(_forwarder.get(), &WintunPacketForwarder::socketReaderPaused);
        QSignalSpy resumed(_forwarder.get(), &WintunPacketForwarder::socketReaderResumed);
        serverSends("queued");
        QVERIFY(paused.wait());
        QVERIFY(forwarder().socketPaused());
        QVERIFY(resumed.wait()); // after the pause, still without budget: paused again
        QTRY_VERIFY(paused.size() >= 2);
        QVERIFY(_wintun->delivered().isEmpty());

        _clock.advanceMilliseconds(1000); // the bucket refills to 2,000 bytes
        // Delivering six bytes leaves 1,994, still above the threshold, so the adapter's packet
        // can go out as well.
        QTRY_COMPARE(_wintun->delivered(), (QList<QByteArray>{"queued"})); // drained from the queue
        QTRY_COMPARE(_wintun->pendingOutbound(), 0);
    }

    void aPacketLargerThanTheBucketIsDropped()
    {
        openTowardsServer();
        forwarder().setThrottling(true, 16); // 2,000 bytes in the bucket
        // Larger than the 2,000 bytes at hand while the clock stands still. Waiting for budget
        // would block the packet behind it, so it is dropped.
        _wintun->injectOutbound(QByteArray(3000, 'x'));
        _wintun->injectOutbound("fits");
        QTRY_COMPARE(_server->received.size(), 1);
        QCOMPARE(_server->received.first().data(), QByteArray("fits"));
        QCOMPARE(forwarder().bytesOut(), 4);
        // 2,000 less the four bytes of "fits": a dropped packet costs no budget.
        QCOMPARE(forwarder().bucketBytes(), 1996.0);
        // The dropped packet too has to go back to the ring.
        QCOMPARE(_wintun->unreleasedPackets(), 0);
    }

    void throttlingOffLeavesTheBucketAlone()
    {
        openTowardsServer();
        forwarder().setThrottling(true, 16);
        forwarder().setThrottling(false, 16);
        QVERIFY(_lines.contains("Throttling disabled"));
        _clock.advanceMilliseconds(1000);
        _wintun->injectOutbound(QByteArray(3000, 'x'));
        serverSends(QByteArray(3000, 'y'));
        QTRY_COMPARE(_server->received.size(), 1);
        QTRY_COMPARE(_wintun->delivered().size(), 1);
        // Neither the second that passed, which would have refilled it, nor the 6,000 bytes moved
        // have touched the bucket.
        QCOMPARE(forwarder().bucketBytes(), 2000.0);
    }

    void turningThrottlingOffResumesAPausedReader()
    {
        openTowardsServer();
        forwarder().setThrottling(true, 8);
        QSignalSpy paused(_forwarder.get(), &WintunPacketForwarder::socketReaderPaused);
        serverSends("held");
        QVERIFY(paused.wait());
        forwarder().setThrottling(false, 8);
        QVERIFY(!forwarder().socketPaused());
        // Compared at once, without waiting: the call that turns throttling off drains the held
        // datagram before it returns.
        QCOMPARE(_wintun->delivered(), (QList<QByteArray>{"held"}));
    }
};

QV_REGISTER_TEST(WintunPacketForwarderTest)
#include "WintunPacketForwarderTest.moc"
