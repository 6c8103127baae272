/*
 * Pins how a device-limit answer is read from JSON and written back. Slots that take rows get them
 * from the function of the same name ending in _data, parse the answer text with the helper json
 * and pass it to fromJson, whose empty result means the answer was rejected. The other slots check
 * defaults, the exact order of written keys and a sweep of odd values. They share no state, so
 * they can run in any order.
 */
#include "models/RecordTestHelpers.h"
#include "models/DeviceLimitResponse.h"
#include "support/TestRegistry.h"

#include <QTest>

using namespace RecordTest;

class DeviceLimitResponseTest : public QObject
{
    Q_OBJECT

private slots:
    void maximumFromTheFirstKeyWithAValue_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<qint64>("maximum");
        QTest::newRow("none") << R"({})" << qint64(1);
        // Each row also holds a lower-ranked key with another value, so the result shows the order
        // of the search: 5 beats 3 here, and 3 beats the device_limit of 2 in the next row.
        QTest::newRow("max_devices") << R"({"max_devices": 5, "plan_max_devices": 3})" << qint64(5);
        QTest::newRow("plan_max_devices") << R"({"plan_max_devices": 3, "device_limit": 2})" << qint64(3);
        // A null counts as no value and the search goes on, so the maximum is 2 from device_limit
        // and not the default of 1.
        QTest::newRow("null falls through") << R"({"max_devices": null, "device_limit": 2})" << qint64(2);
    }
    void maximumFromTheFirstKeyWithAValue()
    {
        QFETCH(QString, answer);
        QFETCH(qint64, maximum);
        QCOMPARE(DeviceLimitResponse::fromJson(json(answer))->maxDevices, maximum);
    }

    void readsDevicesWithDefaults()
    {
        const auto a = DeviceLimitResponse::fromJson(json(
            R"({"success": true, "current_devices": 2, "can_connect": false, "connected_devices": [{"device_id": "d1"}, {"device_id": "d2", "device_name": "Laptop", "email": "a@x", "last_used_at": "yesterday"}]})"));
        QVERIFY(a);
        QCOMPARE(a->connectedDevices.size(), 2);
        // The first device has an id only, so its name and email come from defaults while the use
        // time stays unset.
        QCOMPARE(a->connectedDevices[0].deviceName, QString("Unknown Device"));
        QCOMPARE(a->connectedDevices[0].email, DeviceLimitResponse::DeviceInfo::placeholderEmail);
        QVERIFY(!a->connectedDevices[0].lastUsedAt);
        // The use time is kept as plain text; "yesterday" would not survive if it were parsed as a
        // date.
        QCOMPARE(a->connectedDevices[1].lastUsedAt, std::optional<QString>("yesterday"));
        QVERIFY(DeviceLimitResponse::fromJson(json(R"({"connected_devices": null})"))->connectedDevices.isEmpty());
        const auto empty = DeviceLimitResponse::fromJson(Json::object());
        QVERIFY(!empty->success && !empty->canConnect && !empty->deviceId && empty->message.isEmpty());
        QCOMPARE(empty->currentDevices, 0);
    }

    void rejectsWrongKinds_data()
    {
        QTest::addColumn<QString>("answer");
        // One bad entry rejects the whole answer, even though the entry before it is readable.
        QTest::newRow("entry not an object") << R"({"connected_devices": [{"device_id": "a"}, "b"]})";
        QTest::newRow("devices not a list") << R"({"connected_devices": {"device_id": "a"}})";
        QTest::newRow("entry with a number name") << R"({"connected_devices": [{"device_name": 7}]})";
        QTest::newRow("maximum as text") << R"({"plan_max_devices": "3"})";
        // The kind of number matters, not its value: 3.0 is parsed as a real and refused, although
        // it is whole.
        QTest::newRow("maximum as real") << R"({"max_devices": 3.0})";
        QTest::newRow("can_connect as number") << R"({"can_connect": 1})";
    }
    void rejectsWrongKinds()
    {
        QFETCH(QString, answer);
        QString error;
        QVERIFY(!DeviceLimitResponse::fromJson(json(answer), &error));
        QVERIFY(!error.isEmpty());
    }

    void writesFixedKeysAndTheUseTimeOnlyWhenKnown()
    {
        const DeviceLimitResponse a{.success = true, .maxDevices = 3, .deviceId = "me",
                                    .connectedDevices = {{.deviceId = "d1"}, {.deviceId = "d2", .lastUsedAt = "today"}}};
        const Json written = a.toJson();
        QCOMPARE(keysOf(written), QStringList({"success", "message", "current_devices", "max_devices", "can_connect",
                                               "device_id", "connected_devices"}));
        // Only last_used_at is left out when unset; name and email are written for d1 although it
        // was built without them.
        QCOMPARE(keysOf(written.at("connected_devices").at(0)), QStringList({"device_id", "device_name", "email"}));
        QCOMPARE(keysOf(written.at("connected_devices").at(1)), QStringList({"device_id", "device_name", "email", "last_used_at"}));
        QCOMPARE(dumped(DeviceLimitResponse::fromJson(written)->toJson()), dumped(written));
    }

    void survivesHostileInput()
    {
        const DeviceLimitResponse a{.deviceId = "me", .connectedDevices = {{.deviceId = "d1", .lastUsedAt = "today"}}};
        // At least one variant has to be rejected, or the sweep would not show that bad values
        // reach the reader's checks.
        QVERIFY(readWithHostileValues(a.toJson(), [](const Json& j, QString* e) { return DeviceLimitResponse::fromJson(j, e).has_value(); }) > 0);
    }
};

QV_REGISTER_TEST(DeviceLimitResponseTest)
#include "DeviceLimitResponseTest.moc"
