/*
 * Checks the adapter that turns a server into a binary record and back, including older records
 * and damaged ones. A record is a count byte followed by that many fields, each a number byte and
 * a value; several tests build or extend such bytes by hand and must then correct the count. Most
 * tests go through written() and readBack(), which share one protector and so one key. Five fields
 * hold secrets that must be protected when written, and the tests look for them in the record, in
 * the stored file and on the console.
 */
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

// These values are distinctive so that a search through raw bytes cannot hit them by chance. The
// same constants fill fullServer() and the secrets list; a value changed in only one place would
// make the searches pass without proving anything.
const QString password = QStringLiteral("pw-Secret-1234");
const QString uuid = QStringLiteral("3f2c9a4e-0000-4d1b-8d1b-5ecre7uu1d00");
const QString hysteria = QStringLiteral("hy2-Secret-5678");
const QString ovpnConfig = QStringLiteral("client\n<key>ovpn-Private-9012</key>");
const QString vlessUrl = "vless://" + uuid + "@203.0.113.7:443?sni=sni#Tokyo";
const QStringList secrets{password, uuid, hysteria, ovpnConfig, vlessUrl};

// Protection that always fails, as the key file's does when no random bytes are to be had.
class FailingDataProtector : public DataProtector
{
public:
    // The empty result is the sign of failure that the adapter has to notice; storing it would
    // silently lose the secret.
    QByteArray protect(const QByteArray&) override { return {}; }
    std::optional<QByteArray> unprotect(const QByteArray&) override { return std::nullopt; }
};

// Sets the fields to recognisable values, so that a field lost or swapped in the record shows up
// in the JSON comparison. The port range is set as well, because the round trip has to show that
// it is dropped.
Server fullServer()
{
    return Server{
        .id = "17", .name = "Tokyo 1", .location = "Tokyo", .countryCode = "JP", .city = "Tokyo", .country = "Japan",
        .host = "203.0.113.7", .port = 443, .protocol = "VLESS", .isActive = false, .isFavorite = true, .ping = 35,
        .load = 12, .isPremium = true, .flagUrl = "https://cdn.invalid/jp.png", .latitude = 35.68, .longitude = 139.0,
        .username = "alice", .password = password, .ovpnConfig = ovpnConfig, .lastConnected = DateTime::local(2024, 5, 1, 9, 30, 12, 345, 678),
        .connectionCount = 4, .vpnType = "vless", .vlessUuid = uuid, .vlessPublicKey = "pub", .vlessShortId = "ab",
        .vlessSni = "sni", .vlessFlow = "flow", .vlessUrl = vlessUrl, .nameCn = "东京", .activeConnections = 5,
        .maxConnections = 300, .defaultSpeedLimit = 100, .reducedSpeedLimit = 20, .speedLimitThresholdGb = 50,
        .regionOnlineCount = 9, .regionTotalConnections = 11, .vlessTransport = "ws", .vlessWsPath = "/ws",
        .vlessWsHost = "ws.example.com", .xhttpPath = "/x", .xhttpHost = "x.example.com", .hysteria2Password = hysteria,
        .hysteria2Port = 8443, .hysteria2Sni = "hy", .hysteria2UpMbps = 50, .hysteria2DownMbps = 200,
        .hysteria2PortRange = "20000-30000"};
}

// One protector for the whole class, apart from the one the test platform installs: the
// adapter must use the one it is given.
std::shared_ptr<DataProtector> testProtector()
{
    // Both are static so that the key file outlives the single call: bytes written by one adapter
    // can then be read by the next. The folder is declared first and is therefore removed only
    // after the protector is gone.
    static QTemporaryDir keys;
    static const auto protector = std::make_shared<KeyFileDataProtector>(keys.filePath("protection.key"));
    return protector;
}

ServerAdapter adapter()
{
    return ServerAdapter(testProtector());
}

// Gives the bare record, without anything a box file puts around it.
QByteArray written(const Server& server)
{
    RecordWriter writer;
    adapter().write(writer, server);
    return writer.bytes();
}

// Lets a RecordFormatError through to the caller, which the failure tests rely on. It does not
// check that the reader has reached the end.
Server readBack(const QByteArray& bytes)
{
    RecordReader reader(bytes);
    return adapter().read(reader);
}

// Maps the number of a secret field to the member it is read into. Numbers not listed give
// nothing, which would make a comparison with a real value fail.
std::optional<QString> storedText(const Server& server, int field)
{
    switch (field) {
    case 18: return server.password;
    case 19: return server.ovpnConfig;
    case 23: return server.vlessUuid;
    case 28: return server.vlessUrl;
    default: return std::nullopt;
    }
}

// The plain fields 0 to 29 of an older layout, optionally with some left out or given a text.
QByteArray olderLayout(const QList<int>& leaveOut = {}, const QMap<int, QString>& texts = {})
{
    QList<QPair<int, RecordValue>> fields;
    // Texts for fields 0 to 6, which no argument can replace: the texts map is only looked at from
    // 14 on, and not for 21.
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
        // The connection count is required and has to be a number, so it cannot be left null like
        // its neighbours.
        if (n == 21)
            fields.append({21, 2});
        else if (texts.contains(n))
            fields.append({n, texts[n]});
        else
            fields.append({n, RecordValue()});
    }
    RecordWriter writer;
    // The count byte comes first in the record, so the fields that remain are counted before any
    // is written. Leaving out one of the 30 gives 29; a wrong count would make the reader stop
    // early or run past the end.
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
    // Held as a member so that the installed platform lasts for all tests of the class.
    std::unique_ptr<TestPlatform> _platform;

private slots:
    void initTestCase()
    {
        Console::setEcho(false);
        _platform = TestPlatform::install();
    }

    void carriesItsTypeId()
    {
        QCOMPARE(adapter().typeId(), 1);
        QVERIFY(adapter() == ServerAdapter(nullptr)); // the protector is no part of its identity
        QVERIFY(!(adapter() == ServerAdapter(testProtector(), 2)));
        // The hash follows the type id alone, in line with equality: adapters that compare equal
        // must hash alike.
        QCOMPARE(qHash(adapter()), qHash(1));
    }

    void roundTripLosesOnlyThePortRange()
    {
        const Server original = fullServer();
        const Server back = readBack(written(original));
        Json expected = original.toJson();
        // The port range is the one value the record does not carry, so it is the only key patched
        // in the expected JSON.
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
        // Steps over the count byte already checked above, so that the loop starts at the first
        // field number.
        reader.readByte();
        // Numbers must run from 0 to 46 without a gap. Reading each value moves the reader on to
        // the next number, and the end must follow the last one.
        for (int n = 0; n < 47; ++n) {
            QCOMPARE(int(reader.readByte()), n);
            reader.readValue();
        }
        QVERIFY(reader.atEnd());
    }

    void secretsAreNotInTheBytes()
    {
        const QByteArray bytes = written(fullServer());
        for (const QString& secret : secrets)
            QVERIFY2(!bytes.contains(secret.toUtf8()), qPrintable(secret));
        // The config contains a line break and would be missed if stored in another form, so a
        // piece from its middle is searched for too.
        QVERIFY(!bytes.contains("ovpn-Private"));
        // One marker for each protected field: password, config, UUID, URL and Hysteria password.
        QCOMPARE(bytes.count(DataProtector::marker().toUtf8()), 5);
        QVERIFY(bytes.contains("alice")); // the rest is stored as it stands
    }

    void olderLayoutReadsWithDefaults()
    {
        // The older layout ends at field 29, so whatever has a higher number must come from
        // defaults: 0 active connections, at most 200, and no value for the optional ones.
        const Server s = readBack(olderLayout());
        QCOMPARE(s.port, 8443);
        QCOMPARE(s.connectionCount, 2);
        QCOMPARE(s.activeConnections, 0);
        QCOMPARE(s.maxConnections, 200);
        QCOMPARE(s.regionOnlineCount + s.regionTotalConnections, 0);
        QVERIFY(!s.defaultSpeedLimit && !s.vlessTransport && !s.hysteria2Password && !s.hysteria2Port && !s.vpnType);
    }

    void plainLegacySecretReadsAndIsProtectedOnTheNextWrite_data()
    {
        QTest::addColumn<int>("field");
        QTest::addColumn<QString>("plain");
        QTest::newRow("password") << 18 << password;
        QTest::newRow("ovpnConfig") << 19 << ovpnConfig;
        QTest::newRow("vlessUuid") << 23 << uuid;
        QTest::newRow("vlessUrl") << 28 << vlessUrl;
    }
    void plainLegacySecretReadsAndIsProtectedOnTheNextWrite()
    {
        QFETCH(int, field);
        QFETCH(QString, plain);
        // The plain text has no marker in front, and that is how the adapter tells it from a
        // protected value.
        const Server s = readBack(olderLayout({}, {{field, plain}}));
        QCOMPARE(storedText(s, field), std::optional<QString>(plain));
        // Reading and writing once is enough to move an old record to protected storage, and the
        // value must still come back unchanged.
        QVERIFY(!written(s).contains(plain.toUtf8()));
        QCOMPARE(storedText(readBack(written(s)), field), std::optional<QString>(plain));
    }

    void missingRequiredFieldFails_data()
    {
        QTest::addColumn<int>("field");
        // These fields have no default. Leaving one out fails the whole read, unlike the fields
        // from 30 on, which may be missing.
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
        QByteArray bytes = written(fullServer());
        // 47 fields plus the 3 appended. With the old count the reader would stop before them and
        // the test would prove nothing.
        bytes[0] = char(50);
        RecordWriter extra;
        // Three different kinds of value, because the reader must know how long each is in order
        // to skip it.
        extra.writeField(47, "future");
        extra.writeField(48, 1.5);
        extra.writeField(49, QStringList{"a"});
        const Server s = readBack(bytes + extra.bytes());
        QCOMPARE(s.id, QString("17"));
        QCOMPARE(s.vlessUuid, std::optional<QString>(uuid));
    }

    void laterDuplicateWins()
    {
        QByteArray bytes = written(fullServer());
        // 47 fields plus one. The second field 1 replaces "Tokyo 1", so the order of fields in the
        // bytes matters.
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
        // The real port is left out and the count raised from 29 to 30 for the text port that
        // takes its place.
        QByteArray wrongPort = olderLayout({7});
        wrongPort[0] = char(quint8(wrongPort.at(0)) + 1);
        // mid(1) drops the count byte of the small record, leaving just its field to append.
        QVERIFY_THROWS_EXCEPTION(RecordFormatError, readBack(wrongPort + writer.bytes().mid(1)));

        const QByteArray full = written(fullServer());
        // Cuts the record at every fifth length, from no bytes at all upwards. Each prefix must be
        // refused, never returned as a half-filled server.
        for (int length = 0; length < full.size(); length += 5)
            QVERIFY_THROWS_EXCEPTION(RecordFormatError, readBack(full.left(length)));
    }

    void tamperedProtectedValueFailsTheRead_data()
    {
        QTest::addColumn<int>("field");
        for (int n : {18, 19, 23, 28, 42})
            QTest::addRow("field %d", n) << n;
    }
    void tamperedProtectedValueFailsTheRead()
    {
        QFETCH(int, field);
        RecordWriter writer;
        writer.writeByte(1);
        // The marker claims protection, but what follows was not made by the protector. The read
        // has to fail and must not hand the raw text on as a secret.
        writer.writeField(quint8(field), DataProtector::marker() + "AAAAAAAA");
        const QByteArray bytes = olderLayout();
        QByteArray withBadSecret = bytes;
        // 30 fields become 31. For 18, 19, 23 and 28 the appended field is a second one with that
        // number, after a null; 42 is new to this layout.
        withBadSecret[0] = char(quint8(bytes.at(0)) + 1);
        QVERIFY_THROWS_EXCEPTION(RecordFormatError, readBack(withBadSecret + writer.bytes().mid(1)));
    }

    void flippedBytesNeverCrash()
    {
        const QByteArray full = written(fullServer());
        // A fixed seed repeats the same choice of positions and values for a record of the same
        // length.
        QRandomGenerator random(11);
        int readable = 0;
        for (int round = 0; round < 500; ++round) {
            QByteArray mutated = full;
            for (int flips = 0; flips < 2; ++flips)
                mutated[random.bounded(int(mutated.size()))] = char(random.bounded(256));
            // A refusal by exception and a successful read are both fine, since a changed byte may
            // only alter a letter in a name. Anything thrown that is not a std::exception fails
            // the test.
            try {
                readBack(mutated);
                ++readable;
            } catch (const std::exception&) {
            }
        }
        // At least one damaged record has to be refused; otherwise the reader would be accepting
        // everything.
        QVERIFY(readable < 500);
    }

    void roundTripThroughTheStoreKeepsSecretsOffDisk()
    {
        // Captures console output from here on, so that the check at the end covers both writing
        // and reading.
        ConsoleCapture console(false);
        QTemporaryDir folder;
        {
            // This store lives in its own block, so it is gone before the file is read and a
            // second store opens the same folder.
            RecordStore store(folder.path());
            QVERIFY(store.registerAdapter<Server>(std::make_shared<ServerAdapter>(testProtector())));
            auto opening = store.openBox<Server>("servers");
            QVERIFY(opening.ok());
            QVERIFY(opening.box->replaceAll({fullServer(), Server{.id = "2", .name = "Osaka"}}));
            store.closeBox("servers");
        }
        QFile file(folder.filePath("servers.box"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray onDisk = file.readAll();
        // A plain name must be found first: in an empty or unreadable file the search for secrets
        // would succeed for the wrong reason.
        QVERIFY(onDisk.contains("Osaka"));
        for (const QString& secret : secrets)
            QVERIFY(!onDisk.contains(secret.toUtf8()));

        RecordStore store(folder.path());
        // A new adapter with the same protector, so the secrets can only come back from the file
        // and the key.
        store.registerAdapter<Server>(std::make_shared<ServerAdapter>(testProtector()));
        auto opening = store.openBox<Server>("servers");
        QVERIFY(opening.ok());
        const auto servers = opening.box->values();
        QCOMPARE(int(servers.size()), 2);
        QCOMPARE(servers[0].hysteria2Password, std::optional<QString>(hysteria));
        QVERIFY(!servers[0].hysteria2PortRange);
        QCOMPARE(servers[1].name, QString("Osaka"));
        for (const QString& secret : secrets)
            QVERIFY(!console.text().contains(secret));
    }

    // The platform's protector is installed, but the adapter was given none or a failing one.
    void withoutWorkingProtectionNothingIsStored_data()
    {
        QTest::addColumn<bool>("failing");
        QTest::newRow("none") << false;
        QTest::newRow("failing") << true;
    }
    void withoutWorkingProtectionNothingIsStored()
    {
        QFETCH(bool, failing);
        // The adapter gets a null pointer in the first case and a protector that returns nothing
        // in the second; both must end the same way.
        const auto protector = failing ? std::make_shared<FailingDataProtector>() : nullptr;
        // Makes sure a working protector is within reach, so that the exception below proves the
        // adapter does not fall back on it.
        QVERIFY(PlatformContext::current().dataProtector);
        RecordWriter writer;
        QVERIFY_THROWS_EXCEPTION(RecordFormatError, ServerAdapter(protector).write(writer, fullServer()));
        // Nothing may have reached the writer when the exception comes, not even the count byte,
        // so no partial record is left behind.
        QVERIFY(writer.bytes().isEmpty());
        // Plain values of an earlier version need no protector to be read.
        RecordReader reader(olderLayout({}, {{23, uuid}}));
        QCOMPARE(ServerAdapter(protector).read(reader).vlessUuid, std::optional<QString>(uuid));
    }
};

QV_REGISTER_TEST(ServerAdapterTest)
#include "ServerAdapterTest.moc"
