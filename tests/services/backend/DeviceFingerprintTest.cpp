/*
 * Pins how a device's identity is derived: SHA-256 over the machine GUID, a "|" and a network
 * address, with either part left empty when it can't be read. Each case adjusts a simulated
 * Windows host, runs DeviceFingerprint::collect() and compares the hash and the has_machine_guid
 * and has_mac flags. The collected result is cached between calls, so init() must clear it and
 * install a new host before every case.
 */
#include "support/TestCoro.h"
#include "support/TestPlatform.h"
#include "support/TestRegistry.h"
#include "services/backend/DeviceFingerprint.h"

#include <QCryptographicHash>
#include <QTest>

namespace {

// Gives lowercase hex, the form the expected device hashes are compared in.
QString sha256(const QString& text)
{
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex());
}

SimAdapter adapter(const QString& name, const QString& description, const QString& mac, const QString& status = "Up")
{
    SimAdapter a;
    a.name = name;
    a.description = description;
    a.mac = mac;
    a.status = status;
    return a;
}

// Keeps the object's own iteration order. The expected lists are not alphabetical, so comparing
// against them pins the order of the keys as well as their names.
QStringList keysOf(const Json& object)
{
    QStringList keys;
    for (auto it = object.begin(); it != object.end(); ++it)
        keys << JsonUtil::toQString(it.key());
    return keys;
}

} // namespace

class DeviceFingerprintTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestPlatform> _platform;
    const QString _guid = QStringLiteral("4c4c4544-0042-3510-8052-b4c04f4e3232");

    // The reference is good only for the current case, because init() replaces the platform behind
    // it.
    SimulatedWindows& host() { return _platform->host(); }

private slots:
    // Shortens the command timeout for the whole class, so the rows with a hanging command finish
    // quickly.
    void initTestCase() { DeviceFingerprint::setTimings({200ms}); }

    void init()
    {
        // Without this, a case would receive the fingerprint cached by an earlier one, and its
        // changes to the host would have no effect.
        DeviceFingerprint::clearCache();
        _platform = TestPlatform::install(); // a fresh machine for each case
    }

    // Runs after every case and fails it if the host was asked for a command it does not know.
    void cleanup() { QCOMPARE(host().unknownCommands(), QStringList()); }

    // Reads a newly built Timings, so the 200ms set in initTestCase() does not affect it.
    void defaultTimingsArePinned() { QCOMPARE(DeviceFingerprint::Timings().commandTimeout, 3000ms); }

    void theHashJoinsTheMachineGuidAndTheFirstPhysicalAddress()
    {
        const DeviceFingerprint::DeviceInfo info = runTask(DeviceFingerprint::collect());
        QCOMPARE(info.deviceHash, sha256(_guid + "|00-1A-2B-3C-4D-5E"));
        QCOMPARE(info.deviceType, "desktop");
        QVERIFY(!info.deviceName.isEmpty());
        QCOMPARE(keysOf(info.deviceInfo), (QStringList{"os", "platform", "app_version", "has_machine_guid", "has_mac"}));
        QCOMPARE(info.deviceInfo["platform"].get<std::string>(), "windows");
        QVERIFY(info.deviceInfo["has_machine_guid"].get<bool>());
        QVERIFY(info.deviceInfo["has_mac"].get<bool>());

        const Json payload = info.toAuthPayload();
        QCOMPARE(keysOf(payload), (QStringList{"device_hash", "device_name", "device_type", "device_info"}));
        QCOMPARE(JsonUtil::dump(payload["device_info"]), JsonUtil::dump(info.deviceInfo));

        // Exactly these two commands may run, the GUID query before the address query.
        QCOMPARE(host().commandLines(), (QStringList{R"(reg query HKLM\SOFTWARE\Microsoft\Cryptography /v MachineGuid)",
                                                     "getmac /v /fo csv /nh"}));
    }

    void aSecondCollectRunsNoCommand()
    {
        const DeviceFingerprint::DeviceInfo first = runTask(DeviceFingerprint::collect());
        host().clearCommands();
        // The GUID changes after the first collect, so reading the host again would give a
        // different hash. Equal results and an empty command list together show that the cache
        // answered.
        host().setMachineGuid("11111111-2222-3333-4444-555555555555");
        const DeviceFingerprint::DeviceInfo second = runTask(DeviceFingerprint::collect());
        QVERIFY(first == second);
        QVERIFY(host().commands().isEmpty());
    }

    void nothingFoundHashesTheSeparatorAlone()
    {
        host().setMachineGuid("");
        host().adapters().clear();
        const DeviceFingerprint::DeviceInfo info = runTask(DeviceFingerprint::collect());
        // The separator stays even when both parts are missing, so the input is "|" and not an
        // empty text.
        QCOMPARE(info.deviceHash, sha256("|"));
        QVERIFY(!info.deviceInfo["has_machine_guid"].get<bool>());
        QVERIFY(!info.deviceInfo["has_mac"].get<bool>());
    }

    // All three adapters are "Up" and have an address, so neither status nor a missing address
    // explains why they are passed over. The GUID half of the hash is unaffected.
    void virtualAdaptersOnlyLeaveTheAddressOut()
    {
        host().adapters().clear();
        host().addAdapter(adapter("vEthernet (Default Switch)", "Hyper-V Virtual Ethernet Adapter", "00-15-5D-01-02-03"));
        host().addAdapter(adapter("Quorvia-tun", "Quorvia Tunnel", "02-50-F2-00-00-01"));
        host().addAdapter(adapter("VMware Network Adapter VMnet8", "VMware Virtual Ethernet Adapter", "00-50-56-C0-00-08"));
        const DeviceFingerprint::DeviceInfo info = runTask(DeviceFingerprint::collect());
        QCOMPARE(info.deviceHash, sha256(_guid + "|"));
        QVERIFY(info.deviceInfo["has_machine_guid"].get<bool>());
        QVERIFY(!info.deviceInfo["has_mac"].get<bool>());
    }

    void failingCommandsGiveNothing_data()
    {
        QTest::addColumn<QString>("prefix");
        QTest::addColumn<bool>("hang");
        QTest::newRow("reg fails") << "reg query" << false;
        QTest::newRow("reg hangs") << "reg query" << true;
        QTest::newRow("getmac fails") << "getmac" << false;
        QTest::newRow("getmac hangs") << "getmac" << true;
    }

    // Breaking one command must cost only its own half. With reg broken the input is
    // "|00-1A-2B-3C-4D-5E"; with getmac broken it is the GUID followed by "|". A timeout and exit
    // code 1 must lead to the same result.
    void failingCommandsGiveNothing()
    {
        QFETCH(QString, prefix);
        QFETCH(bool, hang);
        SimulatedWindows::CommandFault fault;
        if (hang)
            fault.hang = true;
        else
            fault.exitCode = 1;
        host().addFault(prefix, fault);
        const DeviceFingerprint::DeviceInfo info = runTask(DeviceFingerprint::collect());
        const bool regBroken = prefix.startsWith("reg");
        QCOMPARE(info.deviceInfo["has_machine_guid"].get<bool>(), !regBroken);
        QCOMPARE(info.deviceInfo["has_mac"].get<bool>(), regBroken);
        QCOMPARE(info.deviceHash, sha256(regBroken ? "|00-1A-2B-3C-4D-5E" : _guid + "|"));
    }

    // The adapter reports lowercase with colons, yet the hash must match the uppercase, dashed
    // form. The address is therefore normalized before hashing, and changing that form would
    // change the device hash.
    void bothSpellingsOfAnAddressGiveOneHash()
    {
        host().adapters().clear();
        host().addAdapter(adapter("Ethernet", "Intel(R) Ethernet", "00:1a:2b:3c:4d:5e"));
        const DeviceFingerprint::DeviceInfo info = runTask(DeviceFingerprint::collect());
        QCOMPARE(info.deviceHash, sha256(_guid + "|00-1A-2B-3C-4D-5E"));
    }
};

QV_REGISTER_TEST(DeviceFingerprintTest)
#include "DeviceFingerprintTest.moc"
