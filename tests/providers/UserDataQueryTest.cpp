/*
 * Pins the text form in which a User is stored under "user_data" and the way it is read back. One
 * test sends a filled user through encode and decode, another fixes the exact text and key order,
 * and a table feeds hand-written queries to decodeToJson to show how each kind of value is
 * recovered from plain text. The text itself carries no types, so the reader has to know from the
 * key whether a value is a date, list, number or flag.
 */
#include "models/User.h"
#include "providers/account/UserDataQuery.h"
#include "support/TestJson.h"
#include "support/TestRegistry.h"

#include <QTest>
#include <stdexcept>

namespace {

// JSON compared as text, so 3 and 3.0 differ.
QString jsonText(const Json& json)
{
    return JsonUtil::toQString(JsonUtil::dump(json));
}

} // namespace

// The form encoding of "user_data" and its reader.
class UserDataQueryTest : public QObject
{
    Q_OBJECT

    static User fullUser()
    {
        User user;
        user.id = "7";
        user.email = "a+b@x.com";
        // Space, ampersand, equals sign and Chinese characters each need escaping in a form query;
        // left raw, the ampersand would end the value early.
        user.name = "Li Wei &= 李伟";
        user.profileImage = "https://img.example/p?a=1&b=2";
        user.subscriptionPlan = "Premium";
        // Milliseconds and microseconds are both set, so a round trip that cuts the fraction short
        // shows up.
        user.subscriptionExpiry = DateTime::local(2025, 1, 2, 3, 4, 5, 678, 901);
        user.daysLeft = 30;
        user.isActive = true;
        user.createdAt = DateTime::local(2024, 1, 1);
        user.updatedAt = DateTime::local(2024, 2, 1, 12);
        user.deviceIds = {"dev-1", "dev-2"};
        user.maxDevices = 3;
        user.currentDeviceId = "dev-1";
        user.userGroup = "premium";
        user.dailyTimeLimit = 3600;
        user.dailyTimeUsed = 120;
        user.freeTimeRemaining = 60;
        user.speedThrottled = true;
        user.lastCheckinDate = DateTime::local(2024, 5, 1, 8);
        user.checkinStreak = 4;
        user.zunoBalance = 100000;
        user.monthlyDataUsed = 1024;
        user.monthlyDataLimit = User::fiveGiB;
        user.zunoRate = 0.25;
        user.throttledSpeedKbps = 5000;
        user.freeTimeGrantedAt = DateTime::local(2024, 5, 1, 8, 0, 1);
        return user;
    }

private slots:
    void aUserRoundTrips()
    {
        const User user = fullUser();
        const User back = UserDataQuery::decode(UserDataQuery::encode(user));
        // Comparing the whole JSON covers every key toJson writes, without a list of fields that
        // could fall behind.
        QCOMPARE(jsonText(back.toJson()), jsonText(user.toJson()));
    }

    void theTextIsAFormQueryInTheUsersKeyOrder()
    {
        User user = fullUser();
        // An unset optional is still written, as the word null, so its key keeps its place in the
        // text.
        user.lastCheckinDate.reset();
        user.profileImage.reset();
        const QString query = UserDataQuery::encode(user);

        // A space becomes "+", which is why the plus in the address must be %2B. Characters
        // outside ASCII go as the percent form of their UTF-8 bytes, three for each of the two
        // Chinese ones.
        QVERIFY(query.startsWith("id=7&email=a%2Bb%40x.com&name=Li+Wei+%26%3D+%E6%9D%8E%E4%BC%9F&profile_image=null&"));
        QVERIFY(query.contains("&is_active=true&"));
        // A list is written as "[dev-1, dev-2]", without quotes, and then escaped as one value:
        // brackets, comma and the space after it.
        QVERIFY(query.contains("&device_ids=%5Bdev-1%2C+dev-2%5D&"));
        QVERIFY(query.contains("&last_checkin_date=null&"));
        // A whole real keeps its ".0", here 100000.0, so it differs from an integer such as
        // days_left.
        QVERIFY(query.contains("&zuno_balance=100000.0&"));
        QVERIFY(query.contains("&zuno_rate=0.25&"));
        QVERIFY(query.endsWith("&free_time_granted_at=2024-05-01T08%3A00%3A01.000"));
        QStringList keys;
        // Splitting at "&" is sound because an ampersand inside a value is written as %26.
        for (const QString& pair : query.split('&'))
            keys.append(pair.section('=', 0, 0));
        QStringList expected;
        const Json fields = user.toJson();
        for (auto it = fields.begin(); it != fields.end(); ++it)
            expected.append(JsonUtil::toQString(it.key()));
        QCOMPARE(keys, expected);
    }

    void valuesAreReadBackIntoTheirKinds_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<QString>("value"); // JSON; null: the key is left out

        QTest::newRow("null date") << "id=1&last_checkin_date=null" << QByteArray("last_checkin_date") << "null";
        // An empty date counts as no date, just like the word null, and the key is dropped rather
        // than stored as an empty text.
        QTest::newRow("empty date") << "id=1&subscription_expiry=" << QByteArray("subscription_expiry") << "null";
        QTest::newRow("no ids") << "id=1&device_ids=%5B%5D" << QByteArray("device_ids") << "[]";
        QTest::newRow("null ids") << "id=1&device_ids=null" << QByteArray("device_ids") << "[]";
        QTest::newRow("two ids") << "id=1&device_ids=%5Ba%2C+b%5D" << QByteArray("device_ids") << R"(["a", "b"])";
        // The decoded value is "[a,, ]". Its pieces are "a", an empty one and a lone space; only
        // the first survives.
        QTest::newRow("ids with empty pieces") << "id=1&device_ids=%5Ba%2C%2C+%5D" << QByteArray("device_ids")
                                               << R"(["a"])";
        QTest::newRow("integer") << "id=1&days_left=12" << QByteArray("days_left") << "12";
        // Text that is no number gives zero of the field's own kind: 0 here, 0.0 for the real
        // below.
        QTest::newRow("no integer") << "id=1&max_devices=many" << QByteArray("max_devices") << "0";
        QTest::newRow("real") << "id=1&zuno_rate=0.5" << QByteArray("zuno_rate") << "0.5";
        QTest::newRow("no real") << "id=1&zuno_balance=x" << QByteArray("zuno_balance") << "0.0";
        QTest::newRow("flag in capitals") << "id=1&is_active=TRUE" << QByteArray("is_active") << "true";
        // Only "true", in any case of letters, sets the flag; "yes" does not.
        QTest::newRow("flag other text") << "id=1&speed_throttled=yes" << QByteArray("speed_throttled") << "false";
        QTest::newRow("null image") << "id=1&profile_image=null" << QByteArray("profile_image") << "null";
        // The word null means "absent" only for certain keys such as dates and the image. A user
        // really named "null" keeps that name.
        QTest::newRow("the text null elsewhere") << "id=1&name=null" << QByteArray("name") << "\"null\"";
        QTest::newRow("plus and percent") << "id=1&email=a%2Bb%40x.com" << QByteArray("email") << "\"a+b@x.com\"";
    }

    void valuesAreReadBackIntoTheirKinds()
    {
        QFETCH(QString, query);
        QFETCH(QByteArray, key);
        QFETCH(QString, value);
        const Json expected = TestJson::json(value);
        const Json object = UserDataQuery::decodeToJson(query);
        const Json* found = JsonUtil::find(object, key.toStdString());
        // A null in the table stands for a key that must not be there at all, so the lookup itself
        // has to come back empty.
        if (expected.is_null())
            QVERIFY(!found);
        else
            QCOMPARE(found ? jsonText(*found) : QString("absent"), jsonText(expected));
        QVERIFY(UserDataQuery::decode(query).id == "1");
    }

    void aUserWithoutCheckinOrDevicesRestores()
    {
        const User user = UserDataQuery::decode("id=3&email=c%40x.com&last_checkin_date=null&device_ids=%5B%5D");
        QCOMPARE(user.email, QString("c@x.com"));
        QVERIFY(!user.lastCheckinDate);
        QVERIFY(user.deviceIds.isEmpty());
    }
};

QV_REGISTER_TEST(UserDataQueryTest)
#include "UserDataQueryTest.moc"
