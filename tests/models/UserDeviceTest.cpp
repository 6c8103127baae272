/*
 * Checks that UserDevice accepts loosely typed JSON: the current flag may arrive as boolean,
 * number or text, and the text fields take numbers and booleans too. No value kind under a key may
 * make the read fail.
 */
#include "models/RecordTestHelpers.h"
#include "models/UserDevice.h"
#include "support/TestRegistry.h"

#include <QTest>

using namespace RecordTest;

class UserDeviceTest : public QObject
{
    Q_OBJECT

private slots:
    void currentFlag_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<bool>("current");
        // A number counts as true when it is not 0, so 2.5 passes. Text passes as "1" or as "true"
        // in any letter case; "yes", lists and a missing key give false.
        QTest::newRow("1") << R"({"is_current": 1})" << true;
        QTest::newRow("2.5") << R"({"is_current": 2.5})" << true;
        QTest::newRow("text 1") << R"({"is_current": "1"})" << true;
        QTest::newRow("TrUe") << R"({"is_current": "TrUe"})" << true;
        QTest::newRow("true") << R"({"is_current": true})" << true;
        QTest::newRow("yes") << R"({"is_current": "yes"})" << false;
        QTest::newRow("0") << R"({"is_current": 0})" << false;
        QTest::newRow("list") << R"({"is_current": [1]})" << false;
        QTest::newRow("absent") << R"({})" << false;
    }
    void currentFlag()
    {
        QFETCH(QString, entry);
        QFETCH(bool, current);
        QCOMPARE(UserDevice::fromJson(json(entry))->isCurrent, current);
    }

    void readsAnyKindAsText()
    {
        // Scalars become their text form, and last_seen keeps the raw digits without turning into
        // a date. Null becomes empty text for deviceType but no value at all for the optional
        // lastSeen, checked separately below.
        const auto d = UserDevice::fromJson(json(R"({"id": 42, "name": true, "device_type": null, "last_seen": 1714550000, "created_at": "x"})"));
        QVERIFY(d);
        QCOMPARE(d->id, QString("42"));
        QCOMPARE(d->name, QString("true"));
        QCOMPARE(d->deviceType, QString());
        QCOMPARE(d->lastSeen, std::optional<QString>("1714550000"));
        QVERIFY(!UserDevice::fromJson(json(R"({"last_seen": null})"))->lastSeen);
    }

    void neverFailsOnAValueKind()
    {
        const Json valid = json(R"({"id": "1", "name": "n", "device_type": "windows", "is_current": true, "last_seen": "t"})");
        // The expected 0 matches a reader that converts or drops odd values instead of refusing
        // the record.
        QCOMPARE(readWithHostileValues(valid, [](const Json& j, QString* e) { return UserDevice::fromJson(j, e).has_value(); }), 0);
    }
};

QV_REGISTER_TEST(UserDeviceTest)
#include "UserDeviceTest.moc"
