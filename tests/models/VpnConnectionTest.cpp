/*
 * Checks the connection snapshot: its defaults, copying with changes, the texts shown for time and
 * speed, and its JSON form. Snapshots are built from a braced list of named fields and read
 * through accessors. Elapsed time is measured against a manual clock that is installed before each
 * test and removed after it, so start times are given relative to that clock. Copies are compared
 * through their JSON, which covers many fields at once.
 */
#include "models/VpnConnection.h"
#include "support/ManualClock.h"
#include "support/TestRegistry.h"

#include <QTest>

class VpnConnectionTest : public QObject
{
    Q_OBJECT

private:
    // Local noon on 1 May 2024; it stands still, so an elapsed time computed in a test is exact.
    ManualClock _clock{DateTime::local(2024, 5, 1, 12, 0)};

private slots:
    void init() { Clock::install(&_clock); }
    void cleanup() { Clock::install(nullptr); }

    void defaultSnapshot()
    {
        const VpnConnection c;
        QCOMPARE(c.status(), VpnStatus::disconnected);
        QCOMPARE(c.id(), QString("default"));
        QCOMPARE(c.protocol(), QString("OpenVPN"));
        QCOMPARE(c.port(), 1194);
        // One sum checks both counters, as byte counts are not expected to be negative.
        QCOMPARE(c.bytesReceived() + c.bytesSent(), 0);
        QVERIFY(!c.connectedServer() && !c.connectionStartTime());
        QCOMPARE(c.connectionTimeText(), QString("N/A"));
        // A speed that was never measured is shown as zero, although toJson() writes it as null.
        QCOMPARE(c.formattedDownloadSpeed(), QString("0.0B/s"));
        QCOMPARE(c.formattedUploadSpeed(), QString("0.0B/s"));
        QCOMPARE(c.toString(), QString("VpnConnection(id: default, status: VpnStatus.disconnected, server: null)"));
    }

    void copyWithKeepsWhatIsNotGivenAndCanClear()
    {
        const VpnConnection connected({.status = VpnStatus::connected, .connectedServer = Server{.id = "1", .name = "Tokyo"},
                                       .connectionStartTime = _clock.now(), .publicIpAddress = "198.51.100.4",
                                       .vpnIpAddress = "10.8.0.2", .bytesReceived = 10, .bytesSent = 20,
                                       .downloadSpeed = 1.5, .uploadSpeed = 2.5});
        // Only the status is given, so everything else must carry over. Patching that one key in
        // the original's JSON and comparing the dumps checks the remaining written fields
        // together.
        const VpnConnection same = connected.copyWith({.status = VpnStatus::disconnecting});
        QCOMPARE(same.status(), VpnStatus::disconnecting);
        Json expected = connected.toJson();
        expected["status"] = "disconnecting";
        QCOMPARE(JsonUtil::dump(same.toJson()), JsonUtil::dump(expected));

        // A typed empty optional counts as given and clears the field. Leaving the field out of
        // the list would keep the old server and start time.
        const VpnConnection down = connected.copyWith({.status = VpnStatus::disconnected,
                                                       .connectedServer = std::optional<Server>(),
                                                       .connectionStartTime = std::optional<DateTime>()});
        QVERIFY(!down.connectedServer() && !down.connectionStartTime());
        // Going to disconnected clears nothing by itself: the address and the counters stay until
        // the caller clears them.
        QCOMPARE(down.vpnIpAddress(), std::optional<QString>("10.8.0.2"));
        QCOMPARE(down.bytesSent(), 20);
        // The source of the copies must be unchanged, still connected to Tokyo.
        QCOMPARE(connected.toString(), QString("VpnConnection(id: default, status: VpnStatus.connected, server: Tokyo)"));
    }

    void connectionTimeText_data()
    {
        QTest::addColumn<int>("status");
        // Whole seconds since the start; a negative number puts the start in the future.
        QTest::addColumn<qint64>("elapsed");
        QTest::addColumn<QString>("text");
        const int connected = int(VpnStatus::connected);
        QTest::newRow("just now") << connected << qint64(0) << "00:00";
        QTest::newRow("65 s") << connected << qint64(65) << "01:05";
        QTest::newRow("59:59") << connected << qint64(3599) << "59:59";
        // From one hour on, the text gains an hours part: 3599 s is 59:59 and 3600 s is 01:00:00.
        QTest::newRow("one hour") << connected << qint64(3600) << "01:00:00";
        QTest::newRow("3725 s") << connected << qint64(3725) << "01:02:05";
        // 360061 s is 100 h, 1 min and 1 s. Hours are not wrapped into days and may take three
        // digits.
        QTest::newRow("100 hours") << connected << qint64(360000 + 61) << "100:01:01";
        // The start is 29.6 s ahead of the clock, and the text stays at 00:00 with no negative
        // time.
        QTest::newRow("start in the future") << connected << qint64(-30) << "00:00";
        // A start time alone is not enough: without the connected status the text is N/A.
        QTest::newRow("connecting") << int(VpnStatus::connecting) << qint64(65) << "N/A";
        QTest::newRow("error") << int(VpnStatus::error) << qint64(65) << "N/A";
    }
    void connectionTimeText()
    {
        QFETCH(int, status);
        QFETCH(qint64, elapsed);
        QFETCH(QString, text);
        // The extra 400 ms check that part seconds are cut off: 65.4 s must still read 01:05, and
        // 3599.4 s must stay at 59:59.
        const VpnConnection c({.status = VpnStatus(status), .connectionStartTime = _clock.now().addMilliseconds(-elapsed * 1000 - 400)});
        QCOMPARE(c.connectionTimeText(), text);
    }

    void speedTexts_data()
    {
        QTest::addColumn<double>("speed");
        QTest::addColumn<QString>("text");
        QTest::newRow("1023") << 1023.0 << "1023.0B/s";
        QTest::newRow("1024") << 1024.0 << "1.0KB/s";
        QTest::newRow("12.3 KB") << 12.3 * 1024 << "12.3KB/s";
        // The unit is picked before rounding. 1048575 is below 1024 * 1024, so it is divided by
        // 1024 once, and 1023.999 then rounds to 1024.0.
        QTest::newRow("just below a MB") << 1048575.0 << "1024.0KB/s";
        QTest::newRow("1048576") << 1048576.0 << "1.0MB/s";
        // 0.25 is exact in binary, so this row settles ties: they round away from zero, not to the
        // even digit 2.
        QTest::newRow("fraction of a byte") << 0.25 << "0.3B/s";
    }
    void speedTexts()
    {
        QFETCH(double, speed);
        QFETCH(QString, text);
        const VpnConnection c({.downloadSpeed = speed, .uploadSpeed = speed});
        QCOMPARE(c.formattedDownloadSpeed(), text);
        QCOMPARE(c.formattedUploadSpeed(), text);
    }

    void statusTexts()
    {
        // The text form carries the type name in front, while the JSON below holds the bare word.
        QCOMPARE(vpnStatusText(VpnStatus::error), QString("VpnStatus.error"));
        const VpnConnection failed({.status = VpnStatus::error});
        QCOMPARE(QString::fromStdString(failed.toJson().at("status").get<std::string>()), QString("error"));
    }

    void writesEighteenKeysInOrder()
    {
        const VpnConnection c({.status = VpnStatus::connected, .connectionStartTime = DateTime::local(2024, 5, 1, 11, 0, 0, 5)});
        const Json json = c.toJson();
        QStringList keys;
        // Walking the object gives the keys in the order they are dumped, so the comparison checks
        // the order as well as the names.
        for (auto it = json.begin(); it != json.end(); ++it)
            keys << QString::fromStdString(it.key());
        QCOMPARE(keys, QStringList({"id", "status", "connected_server", "connection_start_time", "connection_end_time",
                                    "connection_duration", "public_ip_address", "vpn_ip_address", "bytes_received",
                                    "bytes_sent", "last_error", "reconnect_attempts", "is_kill_switch_active",
                                    "protocol", "port", "download_speed", "upload_speed", "ping"}));
        // Missing values are written as null and their keys are never left out. The 5 ms of the
        // start time show up as .005.
        QCOMPARE(QString::fromStdString(JsonUtil::dump(json)),
                 QString(R"({"id":"default","status":"connected","connected_server":null,)"
                         R"("connection_start_time":"2024-05-01T11:00:00.005","connection_end_time":null,)"
                         R"("connection_duration":null,"public_ip_address":null,"vpn_ip_address":null,)"
                         R"("bytes_received":0,"bytes_sent":0,"last_error":null,"reconnect_attempts":0,)"
                         R"("is_kill_switch_active":false,"protocol":"OpenVPN","port":1194,)"
                         R"("download_speed":null,"upload_speed":null,"ping":null})"));

        // A start given in UTC is written as local time.
        const DateTime utcStart = DateTime::utc(2024, 5, 1, 9, 0, 0, 5);
        const Json fromUtc = VpnConnection({.connectionStartTime = utcStart}).toJson();
        QCOMPARE(QString::fromStdString(fromUtc.at("connection_start_time").get<std::string>()),
                 utcStart.toLocal().toIsoString());
        // On a machine set to UTC the digits are the same either way, so the missing Z is checked
        // separately.
        QVERIFY(!QString::fromStdString(fromUtc.at("connection_start_time").get<std::string>()).endsWith('Z'));
    }
};

QV_REGISTER_TEST(VpnConnectionTest)
#include "VpnConnectionTest.moc"
