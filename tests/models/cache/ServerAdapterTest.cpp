#include "models/RecordTestHelpers.h"
#include "base/Console.h"
#include "models/cache/ServerAdapter.h"
#include "platform/posix/KeyFileDataProtector.h"
#include "platform/PlatformContext.h"
#include "storage/records/RecordFormatError.h"
#include "storage/records/RecordStore.h"
#include "support/ConsoleCapture.h"
#include "support/TestPlatform.h"
#include "support/TestRegistry.h"

#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

using namespace RecordTest;

namespace {

const QString password = QStringLiteral("pw-Secret-1234");
const QString uuid = QStringLiteral("3f2c9a4e-0000-4d1b-8d1b-5ecre7uu1d00");
const QString hysteria = QStringLiteral("hy2-Secret-5678");

Server fullServer()
{
    return Server{
        .id = "17", .name = "Tokyo 1", .location = "Tokyo", .countryCode = "JP", .city = "Tokyo", .country = "Japan",
        .host = "203.0.113.7", .port = 443, .protocol = "VLESS", .isActive = false, .isFavorite = true, .ping = 35,
        .load = 12, .isPremium = true, .flagUrl = "https://cdn.invalid/jp.png", .latitude = 35.68, .longitude = 139.0,
        .username = "alice", .password = password, .ovpnConfig = "client", .lastConnected = DateTime::local(2024, 5, 1, 9, 30, 12, 345, 678),
        .connectionCount = 4, .vpnType = "vless", .vlessUuid = uuid, .vlessPublicKey = "pub", .vlessShortId = "ab",
        .vlessSni = "sni", .vlessFlow = "flow", .vlessUrl = "vless://x", .nameCn = "东京", .activeConnections = 5,
        .maxConnections = 300, .defaultSpeedLimit = 100, .reducedSpeedLimit = 20, .speedLimitThresholdGb = 50,
        .regionOnlineCount = 9, .regionTotalConnections = 11, .vlessTransport = "ws", .vlessWsPath = "/ws",
        .vlessWsHost = "ws.example.com", .xhttpPath = "/x", .xhttpHost = "x.example.com", .hysteria2Password = hysteria,
        .hysteria2Port = 8443, .hysteria2Sni = "hy", .hysteria2UpMbps = 50, .hysteria2DownMbps = 200,
        .hysteria2PortRange = "20000-30000"};
}

QByteArray written(const Server& server)
{
    RecordWriter writer;
    ServerAdapter().write(writer, server);
    return writer.bytes();
}

Server readBack(const QByteArray& bytes)
{
    RecordReader reader(bytes);
    return ServerAdapter().read(reader);
}

// The plain fields 0 to 29 of an older layout, optionally with some left out.
QByteArray olderLayout(const QList<int>& leaveOut = {}, const QString& plainUuid = QString())
{
    QList<QPair<int, RecordValue>> fields;
    for (int n = 0; n <= 6; ++n)
        fields.append({n, QString("text-%1").arg(n)});
    fields.append({7, 8443});
    fields.append({8, "OpenVPN"});
    fields.append({9, true});
    fields.append({10, false});
    fields.append({11, 20});
    fields.append({12, 3});
    fields.append({13, false});
    for (int n = 14; n <= 29; ++n) {
        if (n == 21)
            fields.append({21, 2});
        else if (n == 23 && !plainUuid.isEmpty())
            fields.append({23, plainUuid});
        else
            fields.append({n, RecordValue()});
    }
    RecordWriter writer;
    int count = 0;
    for (const auto& field : fields)
        count += leaveOut.contains(field.first) ? 0 : 1;
    writer.writeByte(quint8(count));
    for (const auto& [number, value] : fields)
        if (!leaveOut.contains(number))
            writer.writeField(quint8(number), value);
    return writer.bytes();
}

} // namespace

class ServerAdapterTest : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir _keys;
    std::unique_ptr<TestPlatform> _platform;

private slots:
    void initTestCase()
    {
        Console::setEcho(false);
        _platform = TestPlatform::install(
            {.dataProtector = std::make_shared<KeyFileDataProtector>(_keys.filePath("protection.key"))});
    }

    void carriesItsTypeId()
    {
        QCOMPARE(ServerAdapter().typeId(), 1);
        QVERIFY(ServerAdapter() == ServerAdapter());
        QCOMPARE(qHash(ServerAdapter()), qHash(1));
    }

    void roundTripLosesOnlyThePortRange()
    {
        const Server original = fullServer();
        const Server back = readBack(written(original));
        Json expected = original.toJson();
        expected["hysteria2_port_range"] = nullptr;
        QCOMPARE(dumped(back.toJson()), dumped(expected));
        QCOMPARE(back.lastConnected->microsecond(), 678);

        // No fromJson rules: no transport stays none, a premium cap is not applied again.
        const Server bare{.id = "1", .isPremium = true, .vpnType = std::nullopt, .defaultSpeedLimit = 100};
        const Server bareBack = readBack(written(bare));
        QVERIFY(!bareBack.vlessTransport && !bareBack.vpnType);
        QCOMPARE(bareBack.defaultSpeedLimit, std::optional<qint64>(100));
    }

    void writesFortySevenNumberedFields()
    {
        const QByteArray bytes = written(fullServer());
        QCOMPARE(quint8(bytes.at(0)), quint8(47));
        RecordReader reader(bytes);
        reader.readByte();
        for (int n = 0; n < 47; ++n) {
            QCOMPARE(int(reader.readByte()), n);
            reader.readValue();
        }
        QVERIFY(reader.atEnd());
    }

    void credentialsAreNotInTheBytes()
    {
        const QByteArray bytes = written(fullServer());
        for (const QString& secret : {password, uuid, hysteria})
            QVERIFY2(!bytes.contains(secret.toUtf8()), qPrintable(secret));
        QVERIFY(bytes.contains(DataProtector::marker().toUtf8()));
        QVERIFY(bytes.contains("alice")); // the rest is stored as it stands
    }

    void olderLayoutReadsWithDefaults()
    {
        const Server s = readBack(olderLayout());
        QCOMPARE(s.port, 8443);
        QCOMPARE(s.connectionCount, 2);
        QCOMPARE(s.activeConnections, 0);
        QCOMPARE(s.maxConnections, 200);
        QCOMPARE(s.regionOnlineCount + s.regionTotalConnections, 0);
        QVERIFY(!s.defaultSpeedLimit && !s.vlessTransport && !s.hysteria2Password && !s.hysteria2Port && !s.vpnType);
    }

    void plainLegacyCredentialReadsAndIsProtectedOnTheNextWrite()
    {
        const Server s = readBack(olderLayout({}, uuid));
        QCOMPARE(s.vlessUuid, std::optional<QString>(uuid));
        QVERIFY(!written(s).contains(uuid.toUtf8()));
        QCOMPARE(readBack(written(s)).vlessUuid, std::optional<QString>(uuid));
    }

    void missingRequiredFieldFails_data()
    {
        QTest::addColumn<int>("field");
        for (int n : {0, 6, 7, 9, 13, 21})
            QTest::addRow("field %d", n) << n;
    }
    void missingRequiredFieldFails()
    {
        QFETCH(int, field);
        QVERIFY_THROWS_EXCEPTION(RecordFormatError, readBack(olderLayout({field})));
    }

    void extraFieldsAreSkipped()
    {
        RecordWriter writer;
        ServerAdapter().write(writer, fullServer());
        QByteArray bytes = writer.bytes();
        bytes[0] = char(50);
        RecordWriter extra;
        extra.writeField(47, "future");
        extra.writeField(48, 1.5);
        extra.writeField(49, QStringList{"a"});
        const Server s = readBack(bytes + extra.bytes());
        QCOMPARE(s.id, QString("17"));
        QCOMPARE(s.vlessUuid, std::optional<QString>(uuid));
    }

    void laterDuplicateWins()
    {
        RecordWriter writer;
        ServerAdapter().write(writer, fullServer());
        QByteArray bytes = writer.bytes();
        bytes[0] = char(48);
        RecordWriter again;
        again.writeField(1, "Renamed");
        QCOMPARE(readBack(bytes + again.bytes()).name, QString("Renamed"));
    }

    void wrongKindsAndTruncationFail()
    {
        RecordWriter writer; // the port as a text
        writer.writeByte(1);
        writer.writeField(7, "443");
        QByteArray wrongPort = olderLayout({7});
        wrongPort[0] = char(quint8(wrongPort.at(0)) + 1);
        QVERIFY_THROWS_EXCEPTION(RecordFormatError, readBack(wrongPort + writer.bytes().mid(1)));

        const QByteArray full = written(fullServer());
        for (int length = 0; length < full.size(); length += 5)
            QVERIFY_THROWS_EXCEPTION(RecordFormatError, readBack(full.left(length)));
    }

    void tamperedProtectedValueFailsTheRead()
    {
        RecordWriter writer;
        writer.writeByte(1);
        writer.writeField(18, DataProtector::marker() + "AAAAAAAA");
        const QByteArray bytes = olderLayout();
        QByteArray withBadSecret = bytes;
        withBadSecret[0] = char(quint8(bytes.at(0)) + 1);
        QVERIFY_THROWS_EXCEPTION(RecordFormatError, readBack(withBadSecret + writer.bytes().mid(1)));
    }

    void flippedBytesNeverCrash()
    {
        const QByteArray full = written(fullServer());
        QRandomGenerator random(11);
        int readable = 0;
        for (int round = 0; round < 500; ++round) {
            QByteArray mutated = full;
            for (int flips = 0; flips < 2; ++flips)
                mutated[random.bounded(int(mutated.size()))] = char(random.bounded(256));
            try {
                readBack(mutated);
                ++readable;
            } catch (const std::exception&) {
            }
        }
        QVERIFY(readable < 500);
    }

    void roundTripThroughTheStoreKeepsSecretsOffDisk()
    {
        ConsoleCapture console(false);
        QTemporaryDir folder;
        {
            RecordStore store(folder.path());
            QVERIFY(store.registerAdapter<Server>(std::make_shared<ServerAdapter>()));
            auto opening = store.openBox<Server>("servers");
            QVERIFY(opening.ok());
            QVERIFY(opening.box->replaceAll({fullServer(), Server{.id = "2", .name = "Osaka"}}));
            store.closeBox("servers");
        }
        QFile file(folder.filePath("servers.box"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray onDisk = file.readAll();
        QVERIFY(onDisk.contains("Osaka"));
        for (const QString& secret : {password, uuid, hysteria})
            QVERIFY(!onDisk.contains(secret.toUtf8()));

        RecordStore store(folder.path());
        store.registerAdapter<Server>(std::make_shared<ServerAdapter>());
        auto opening = store.openBox<Server>("servers");
        QVERIFY(opening.ok());
        const auto servers = opening.box->values();
        QCOMPARE(int(servers.size()), 2);
        QCOMPARE(servers[0].hysteria2Password, std::optional<QString>(hysteria));
        QVERIFY(!servers[0].hysteria2PortRange);
        QCOMPARE(servers[1].name, QString("Osaka"));
        for (const QString& secret : {password, uuid, hysteria})
            QVERIFY(!console.text().contains(secret));
    }

    void withoutAProtectorNothingIsStored()
    {
        PlatformContext& context = PlatformContext::current();
        const auto saved = context.dataProtector;
        context.dataProtector.reset();
        RecordWriter writer;
        QVERIFY_THROWS_EXCEPTION(RecordFormatError, ServerAdapter().write(writer, fullServer()));
        QVERIFY(writer.bytes().isEmpty());
        context.dataProtector = saved;
    }
};

QV_REGISTER_TEST(ServerAdapterTest)
#include "ServerAdapterTest.moc"
