/*
 * Checks the traffic figures of a connected tunnel at two levels. Some tests hand documents
 * straight to the parsers; the others put an answer into a local HTTP stub and ask the engine for
 * its statistics, so the request, the parsing and the speed calculation run together. The engine,
 * the stub and the hand-driven clock are shared by the test functions, so totals and the time of
 * the last sample carry over from one to the next. Tests that need a known starting total plant it
 * first, and changed stub or engine settings are put back for the tests that follow.
 */
#include "services/engine/ConnectionStatsReader.h"
#include "services/engine/V2RayService.h"
#include "support/ConsoleCapture.h"
#include "support/ManualClock.h"
#include "support/TestCoro.h"
#include "support/TestPlatform.h"
#include "support/TestPorts.h"
#include "support/TestRegistry.h"
#include "support/TestServers.h"
#include "V2RayServiceTestAccess.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

// The totals and speeds of the running tunnel: what the two counting sources answer, and how
// samples taken close together or after a counter reset turn into speeds.
namespace {
// The static is built on the first call, so the engine instance is not touched while the program's
// globals are still being set up.
V2RayServiceTestAccess& access()
{
    static V2RayServiceTestAccess access(V2RayService::instance());
    return access;
}

// The engine's kept totals, as an earlier sample left them.
void setTotals(qint64 bytesIn)
{
    // The meter belongs to the shared engine and still holds the samples of earlier tests, so it
    // is reset before the planted figure goes in.
    access()._speedMeter.reset();
    access()._speedMeter.raiseTotals({{QStringLiteral("bytesIn"), bytesIn}});
}

// Xray's metrics listener with an answer the test sets.
class MetricsStub : public QObject
{
public:
    QByteArray status = "200 OK";
    QByteArray body;
    // When above 0: an answer without Content-Length whose body is that many bytes of digits,
    // sent in pieces as the reader takes them.
    qint64 streamedBytes = 0;
    // Counts the digits handed to the socket, without the header and the opening bracket. It
    // starts again from 0 with each streamed answer.
    qint64 streamedSent = 0;

    bool listen(int port)
    {
        connect(&_server, &QTcpServer::newConnection, this, [this] {
            // One signal can stand for several waiting connections, so the queue is emptied each
            // time.
            while (QTcpSocket* socket = _server.nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    // The request is read and dropped: whatever path is asked for, the answer is
                    // the one the test set.
                    socket->readAll();
                    if (streamedBytes > 0) {
                        stream(socket);
                        return;
                    }
                    socket->write("HTTP/1.1 " + status + "\r\nContent-Length: " + QByteArray::number(body.size())
                                  + "\r\nConnection: close\r\n\r\n" + body);
                    // Qt closes the connection only after the queued bytes are written, so the
                    // answer is not cut off.
                    socket->disconnectFromHost();
                });
                // The server owns its sockets until it is destroyed itself; without this each
                // finished request would leave one behind.
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
        return _server.listen(QHostAddress::LocalHost, quint16(port));
    }

private:
    void stream(QTcpSocket* socket)
    {
        streamedSent = 0;
        // Without Content-Length only the close marks the end, so the reader cannot learn the size
        // beforehand.
        socket->write("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n[");
        const QByteArray piece(1024 * 1024, '1');
        // Sends the next piece only once the socket's queue is empty, which ties streamedSent to
        // the reader's pace. Queuing everything at once would count the full size even if the
        // reader stopped early. At 100 MB this makes 100 pieces of 1 MB, then the close.
        const auto more = [this, socket, piece] {
            if (socket->bytesToWrite() > 0 || streamedSent >= streamedBytes)
                return;
            streamedSent += socket->write(piece);
            if (streamedSent >= streamedBytes)
                socket->disconnectFromHost();
        };
        connect(socket, &QTcpSocket::bytesWritten, socket, more);
        // If the header is still queued this call does nothing, and the bytesWritten signal for
        // the header starts the first piece.
        more();
    }

    QTcpServer _server;
};

// Downlink comes before uplink for each inbound. Downlinks add up to bytesIn and uplinks to
// bytesOut: metrics(100, 20, 5, 1) stands for 105 in and 21 out.
QByteArray metrics(qint64 socksDown, qint64 socksUp, qint64 httpDown = 0, qint64 httpUp = 0)
{
    return QStringLiteral("{\"stats\":{\"inbound\":{\"socks\":{\"downlink\":%1,\"uplink\":%2},\"http\":{\"downlink\":%3,\"uplink\":%4}}}}")
        .arg(socksDown)
        .arg(socksUp)
        .arg(httpDown)
        .arg(httpUp)
        .toUtf8();
}
} // namespace

class ConnectionStatsReaderTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestPlatform> _platform;
    // Handed to the platform in initTestCase, so the tests set the time between two samples
    // without waiting for it.
    std::shared_ptr<ManualClock> _clock = std::make_shared<ManualClock>();
    MetricsStub _metrics;

    // The stub answers on this same thread, so its reply can arrive only while runTask lets events
    // run.
    ConnectionStats stats() { return runTask(V2RayService::instance().getConnectionStats()); }

private slots:
    void initTestCase()
    {
        TestPlatform::Options options;
        options.clock = _clock;
        _platform = TestPlatform::install(options);
        LocalPortSet::current().setDefaults(TestPorts::reservePortSet());
        QVERIFY(_metrics.listen(V2RayService::metricsPort()));
        // The connected state is written straight into the engine instead of starting a tunnel.
        // This server type makes the engine ask the metrics port; the Hysteria test swaps it for a
        // while.
        access()._currentServer = TestServers::vless();
        access().setConnected(true);
    }

    // The engine instance outlives this class, so the flag must not stay set for whatever runs
    // next.
    void cleanupTestCase() { access().setConnected(false); }

    void metricsDocuments_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<qint64>("bytesIn");
        QTest::addColumn<qint64>("bytesOut");
        QTest::newRow("both inbounds") << metrics(100, 20, 5, 1) << qint64(105) << qint64(21);
        // An object without counters is a valid answer of zero, unlike the bodies in
        // answersThatAreNoDocument, which give no totals at all.
        QTest::newRow("no stats") << QByteArray("{}") << qint64(0) << qint64(0);
        QTest::newRow("no http tag") << QByteArray(R"({"stats":{"inbound":{"socks":{"downlink":7,"uplink":3}}}})") << qint64(7) << qint64(3);
        // A null or absent counter counts as 0, and fractions are dropped, not rounded: 4.99 gives
        // 4 and 2.9 gives 2.
        QTest::newRow("null and fractional counters")
            << QByteArray(R"({"stats":{"inbound":{"socks":{"downlink":null,"uplink":2.9},"http":{"downlink":4.99}}}})") << qint64(4) << qint64(2);
    }
    void metricsDocuments()
    {
        QFETCH(QByteArray, body);
        QFETCH(qint64, bytesIn);
        QFETCH(qint64, bytesOut);
        const auto totals = ConnectionStatsReader::parseMetrics(body);
        QVERIFY(totals);
        QCOMPARE(totals->bytesIn, bytesIn);
        QCOMPARE(totals->bytesOut, bytesOut);
    }

    void answersThatAreNoDocument_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("array") << QByteArray("[1,2]");
        QTest::newRow("text") << QByteArray("not json");
        QTest::newRow("empty") << QByteArray();
    }
    void answersThatAreNoDocument()
    {
        QFETCH(QByteArray, body);
        QVERIFY(!ConnectionStatsReader::parseMetrics(body));
        QVERIFY(!ConnectionStatsReader::parseAdapterStatistics(body));
    }

    void adapterStatistics()
    {
        // The line end after the object, as a console command prints it, must not spoil the
        // parsing.
        const auto totals = ConnectionStatsReader::parseAdapterStatistics("{\"ReceivedBytes\":1234.7,\"SentBytes\":56}\r\n");
        QVERIFY(totals);
        QCOMPARE(totals->bytesIn, 1234);
        QCOMPARE(totals->bytesOut, 56);
    }

    void speedsFollowTheSamples()
    {
        _metrics.body = metrics(1000, 500);
        // A speed needs two samples, so the first one reports 0 whatever its totals are.
        ConnectionStats first = stats();
        QCOMPARE(first.value("bytesIn"), 1000);
        QCOMPARE(first.value("downloadSpeed"), 0);

        // 100 ms later: fresh totals, the stored speeds.
        _clock->advanceMilliseconds(100);
        _metrics.body = metrics(2000, 1000);
        ConnectionStats close = stats();
        QCOMPARE(close.value("bytesIn"), 2000);
        QCOMPARE(close.value("downloadSpeed"), 0);

        // The close sample still became the base for the next speed: (3000 - 2000) bytes over 1 s
        // gives 1000. Measured from the first sample it would be 2000 bytes over 1.1 s, about
        // 1818.
        _clock->advanceMilliseconds(1000);
        _metrics.body = metrics(3000, 1500);
        ConnectionStats later = stats();
        QCOMPARE(later.value("downloadSpeed"), 1000);
        QCOMPARE(later.value("uploadSpeed"), 500);

        // A restarted Xray counts from zero: never a negative speed.
        _clock->advanceMilliseconds(1000);
        // The counter falls from 3000 to 100, which taken literally would be -2900 bytes per
        // second.
        _metrics.body = metrics(100, 100);
        ConnectionStats reset = stats();
        QCOMPARE(reset.value("downloadSpeed"), 0);
        QCOMPARE(reset.value("uploadSpeed"), 0);

        _metrics.status = "503 Service Unavailable";
        ConnectionStats unavailable = stats();
        // Compares the whole map, so a missing or an additional figure fails as well.
        QCOMPARE(unavailable, (ConnectionStats{{"bytesIn", 100}, {"bytesOut", 100}, {"downloadSpeed", 0}, {"uploadSpeed", 0}}));
        _metrics.status = "200 OK";
    }

    // Hostile answers on the metrics port: too deep or too large gives the last totals, never a
    // crash or a read of the whole; a wide one is read in linear time.
    void hostileMetricsAnswers_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<qint64>("streamed");
        QTest::addColumn<qint64>("bytesIn");
        // The counters in front are valid on purpose: a result of 9 instead of the planted 55
        // would show that part of a refused document was used.
        const QByteArray deep = R"({"stats":{"inbound":{"socks":{"downlink":9,"uplink":9}}},"x":)" + QByteArray(600, '[')
            + QByteArray(600, ']') + "}";
        QByteArray wide = R"({"stats":{"inbound":{"socks":{"downlink":900,"uplink":9}}})";
        for (int n = 0; n < 150000; ++n)
            wide += ",\"k" + QByteArray::number(n) + "\":" + QByteArray::number(n);
        wide += "}";
        QTest::newRow("nested past the parse limit") << deep << qint64(0) << qint64(55);
        QTest::newRow("150,000 keys") << wide << qint64(0) << qint64(900);
        // Spaces after the object are legal JSON, so only the length, the limit plus the object
        // itself, can be the reason for refusing it.
        QTest::newRow("over the size limit") << metrics(9, 9) + QByteArray(ConnectionStatsReader::answerSizeLimit, ' ')
                                              << qint64(0) << qint64(55);
        QTest::newRow("100 MB streamed") << QByteArray() << qint64(100) * 1024 * 1024 << qint64(55);
    }
    void hostileMetricsAnswers()
    {
        QFETCH(QByteArray, body);
        QFETCH(qint64, streamed);
        QFETCH(qint64, bytesIn);
        // 55 occurs in none of the bodies' counters, so getting it back proves that the kept total
        // was answered.
        setTotals(55);
        _metrics.body = body;
        _metrics.streamedBytes = streamed;
        const ConnectionStats answer = stats();
        // Reset before the comparison, because a failing QCOMPARE leaves the function at once and
        // the stub would go on streaming in later tests.
        _metrics.streamedBytes = 0;
        QCOMPARE(answer.value("bytesIn"), bytesIn);
        // The count includes bytes still sitting in socket buffers that the reader did not take,
        // so the bound leaves room for them.
        if (streamed > 0) // the reader stopped at its limit instead of taking all of it
            QVERIFY2(_metrics.streamedSent < 32 * 1024 * 1024, qPrintable(QString::number(_metrics.streamedSent)));
    }

    // Counters another local program can serve on the metrics port: outside 0..2^63-1, or
    // inbounds that add up past it, leave every figure as it was and are logged once.
    void refusedCounters_data()
    {
        QTest::addColumn<QByteArray>("body");
        const QByteArray max = "9223372036854775807";
        QTest::newRow("negative") << metrics(-5, 1);
        QTest::newRow("negative fraction") << QByteArray(R"({"stats":{"inbound":{"socks":{"downlink":-1.5}}}})");
        QTest::newRow("2^63") << QByteArray(R"({"stats":{"inbound":{"socks":{"uplink":9223372036854775808}}}})");
        QTest::newRow("2^64-1") << QByteArray(R"({"stats":{"inbound":{"http":{"downlink":18446744073709551615}}}})");
        QTest::newRow("huge float") << QByteArray(R"({"stats":{"inbound":{"socks":{"downlink":1e300}}}})");
        // Each counter is in range by itself; only the addition, 9223372036854775807 + 1, goes
        // past the limit.
        QTest::newRow("sum past 2^63-1")
            << QByteArray(R"({"stats":{"inbound":{"socks":{"downlink":)" + max + R"(},"http":{"downlink":1}}}})");
    }
    void refusedCounters()
    {
        QFETCH(QByteArray, body);
        QString refusal;
        QVERIFY(!ConnectionStatsReader::parseMetrics(body, &refusal));
        QVERIFY(!refusal.isEmpty());

        // Two good samples one second apart, 40 and then 1040, leave totals other than zero, so a
        // refused answer that wiped them would be noticed.
        setTotals(0);
        _metrics.body = metrics(40, 4);
        (void)stats();
        _clock->advanceMilliseconds(1000);
        _metrics.body = metrics(1040, 104);
        const ConnectionStats before = stats();
        // Capturing starts after the good samples. Three refusals in a row must give one line, and
        // since each data row expects a line of its own, an accepted answer in between has to
        // allow logging again.
        ConsoleCapture console(false);
        _metrics.body = body;
        for (int i = 0; i < 3; ++i) {
            _clock->advanceMilliseconds(1000);
            const ConnectionStats answer = stats();
            QCOMPARE(answer.value("bytesIn"), before.value("bytesIn"));
            QCOMPARE(answer.value("bytesOut"), before.value("bytesOut"));
        }
        QCOMPARE(console.lines().filter("Traffic statistics refused").size(), 1);
        // An accepted answer counts on from the kept totals.
        _clock->advanceMilliseconds(1000);
        _metrics.body = metrics(2040, 204);
        QCOMPARE(stats().value("bytesIn"), 2040);
    }

    void refusedAdapterCounters()
    {
        QString refusal;
        QVERIFY(!ConnectionStatsReader::parseAdapterStatistics(R"({"ReceivedBytes":-1,"SentBytes":5})", &refusal));
        QVERIFY(!refusal.isEmpty());
        // 9.3e18 is just above 2^63-1, which is about 9.22e18.
        QVERIFY(!ConnectionStatsReader::parseAdapterStatistics(R"({"ReceivedBytes":1,"SentBytes":9.3e18})"));
        // The largest value must come through exactly. A double would round it up to 2^63 and out
        // of range, so it has to be read as an integer. The absent SentBytes is no reason to
        // refuse.
        const auto largest = ConnectionStatsReader::parseAdapterStatistics(R"({"ReceivedBytes":9223372036854775807})");
        QVERIFY(largest);
        QCOMPARE(largest->bytesIn, std::numeric_limits<qint64>::max());
    }

    void hysteriaWithoutAnAdapterAnswersTheLastTotals()
    {
        Server server = TestServers::vless();
        // This type makes the engine ask Windows for the adapter's counters instead of the metrics
        // port.
        server.vpnType = "hysteria2";
        access()._currentServer = server;
        setTotals(77);
        const ConnectionStats answer = stats();
        QCOMPARE(answer.value("bytesIn"), 77);
        QCOMPARE(answer.value("downloadSpeed"), 0);
        const auto queries = _platform->host().commandsStartingWith("powershell -NoProfile -Command");
        // Without this check the kept 77 could also come from an engine that asked nothing.
        QVERIFY(std::any_of(queries.cbegin(), queries.cend(), [](const SimulatedWindows::RecordedCommand& command) {
            return command.args.last().startsWith("Get-NetAdapterStatistics -Name 'Quorvia-tun'");
        }));
        QCOMPARE(_platform->host().unknownCommands(), QStringList());
        access()._currentServer = TestServers::vless();
    }
};

QV_REGISTER_TEST(ConnectionStatsReaderTest)
#include "ConnectionStatsReaderTest.moc"
