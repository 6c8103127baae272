/*
 * Checks the binary form of a User record: UserAdapter writes a user through a RecordWriter, and a
 * RecordReader feeds the bytes back to it. A record is one byte holding the field count, followed
 * by numbered fields, so the tests build older, newer and damaged records by editing that byte and
 * the fields behind it. The last test sends the same user through a RecordStore folder, closes the
 * box and reads it again through a second store.
 */
#include "models/RecordTestHelpers.h"
#include "models/cache/UserAdapter.h"
#include "storage/records/RecordFormatError.h"
#include "storage/records/RecordStore.h"
#include "support/TestRegistry.h"

#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

using namespace RecordTest;

namespace {

// Many values differ from the layout defaults, such as group premium against free, so a field lost
// on the way shows up in a comparison. Several dates carry microseconds, and updatedAt is UTC
// while createdAt is local, so lost precision or a lost time zone shows too.
User fullUser()
{
    return User{
        .id = "7", .email = "a@example.com", .name = "Ann", .profileImage = "p.png", .subscriptionPlan = "premium",
        .subscriptionExpiry = DateTime::local(2024, 6, 1, 10, 0, 0, 123, 456), .daysLeft = 31, .isActive = true,
        .createdAt = DateTime::local(2024, 1, 2, 3, 4, 5, 6, 7), .updatedAt = DateTime::utc(2024, 2, 3, 4, 5, 6, 7),
        .deviceIds = {"d1", "d2"}, .maxDevices = 3, .currentDeviceId = "d1", .userGroup = "premium",
        .dailyTimeLimit = 10800, .dailyTimeUsed = 60, .freeTimeRemaining = 120, .speedThrottled = true,
        .lastCheckinDate = DateTime::local(2024, 4, 30, 23, 59, 0, 0, 1), .checkinStreak = 4, .zunoBalance = 12.5,
        .monthlyDataUsed = 1000, .monthlyDataLimit = User::twoHundredFiftyGiB, .zunoRate = 0.5,
        .throttledSpeedKbps = 2000, .freeTimeGrantedAt = DateTime::fromMillisecondsSinceEpoch(1714550000123)};
}

QByteArray written(const User& user)
{
    RecordWriter writer;
    UserAdapter().write(writer, user);
    return writer.bytes();
}

User readBack(const QByteArray& bytes)
{
    RecordReader reader(bytes);
    return UserAdapter().read(reader);
}

// Only the first `count` fields of a full record.
QByteArray firstFields(int count, const QList<int>& leaveOut = {})
{
    // Here count is a number of positions, while leaveOut holds field numbers: firstFields(26,
    // {4}) walks 26 fields and keeps 25.
    RecordReader reader(written(fullUser()));
    // Steps over the old field count, so the reader stands at the first field number.
    reader.readByte();
    RecordWriter writer;
    QList<QPair<int, RecordValue>> kept;
    for (int n = 0; n < count; ++n) {
        const int number = reader.readByte();
        const RecordValue value = reader.readValue();
        // The value has been read even for a field that is left out; otherwise the reader would
        // take its bytes for the next field number.
        if (!leaveOut.contains(number))
            kept.append({number, value});
    }
    // The count precedes the fields, which is why they are collected first. It matches what was
    // kept, so the shortened record is consistent in itself.
    writer.writeByte(quint8(kept.size()));
    for (const auto& [number, value] : kept)
        writer.writeField(quint8(number), value);
    return writer.bytes();
}

} // namespace

class UserAdapterTest : public QObject
{
    Q_OBJECT

private slots:
    void carriesItsTypeId()
    {
        QCOMPARE(UserAdapter().typeId(), 0);
        QVERIFY(UserAdapter() == UserAdapter());
        QVERIFY(!(UserAdapter(0) == UserAdapter(5)));
    }

    void roundTripKeepsEveryField()
    {
        const QByteArray bytes = written(fullUser());
        // The leading byte is the field count. A new field in the adapter changes this 26 and the
        // counts and numbers used in the tests below.
        QCOMPARE(quint8(bytes.at(0)), quint8(26));
        const User back = readBack(bytes);
        QCOMPARE(dumped(back.toJson()), dumped(fullUser().toJson()));
        QCOMPARE(back.updatedAt, fullUser().updatedAt); // UTC kept, to the microsecond
        const User sparse{.id = "1", .createdAt = DateTime::local(2024, 1, 1), .updatedAt = DateTime::local(2024, 1, 2)};
        QCOMPARE(dumped(readBack(written(sparse)).toJson()), dumped(sparse.toJson()));
    }

    void olderRecordReadsWithTheLayoutDefaults()
    {
        // Thirteen fields end just before the user group, which is field 13, so the later fields
        // have to come from defaults.
        const User u = readBack(firstFields(13));
        QCOMPARE(u.id, QString("7"));
        QCOMPARE(u.deviceIds, QStringList({"d1", "d2"}));
        QCOMPARE(u.userGroup, QString("free"));
        QCOMPARE(u.dailyTimeLimit + u.dailyTimeUsed + u.freeTimeRemaining + u.checkinStreak + u.monthlyDataUsed, 0);
        QVERIFY(!u.speedThrottled && !u.lastCheckinDate && !u.freeTimeGrantedAt);
        // The default is 1 GiB, 1024 * 1024 * 1024 bytes, not the larger limit that fullUser sets.
        QCOMPARE(u.monthlyDataLimit, 1073741824LL);
        QCOMPARE(u.zunoRate, 0.1);
        QCOMPARE(u.zunoBalance, 0.0);
        QCOMPARE(u.throttledSpeedKbps, 5000);
    }

    void nullGroupReadsAsFree()
    {
        QByteArray bytes = firstFields(13);
        // The count goes from 13 to 14 to cover the field appended below. That field is present
        // but null, a different case from the absent one above.
        bytes[0] = char(14);
        RecordWriter group;
        group.writeField(13, RecordValue());
        QCOMPARE(readBack(bytes + group.bytes()).userGroup, QString("free"));
    }

    void extraFieldIsIgnored()
    {
        QByteArray bytes = written(fullUser());
        // The count goes from 26 to 27, and the added field takes number 26, one past the last
        // number in use.
        bytes[0] = char(27);
        RecordWriter extra;
        extra.writeField(26, "future");
        QCOMPARE(readBack(bytes + extra.bytes()).email, QString("a@example.com"));
    }

    void failures_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        // The count byte agrees with the 25 fields left, so the exception has to come from the
        // missing field and not from a wrong count.
        for (int n : {0, 4, 8, 10, 11})
            QTest::addRow("field %d missing", n) << firstFields(26, {n});
        QByteArray truncated = written(fullUser());
        QTest::newRow("ends early") << truncated.left(truncated.size() - 3);
        QTest::newRow("empty") << QByteArray();
        RecordWriter wrong;
        wrong.writeByte(1);
        wrong.writeField(6, 3.0); // daysLeft as a real
        // Field 6 is taken out first so that it occurs once in the result. The count then goes
        // back from 25 to 26, and mid(1) drops the count byte of the small record before its field
        // is appended.
        QByteArray wrongKind = firstFields(26, {6});
        wrongKind[0] = char(26);
        QTest::newRow("wrong kind") << wrongKind + wrong.bytes().mid(1);
    }
    void failures()
    {
        QFETCH(QByteArray, bytes);
        QVERIFY_THROWS_EXCEPTION(RecordFormatError, readBack(bytes));
    }

    void flippedBytesNeverCrash()
    {
        const QByteArray full = written(fullUser());
        // The fixed seed repeats the same 500 mutations on each run, so a failure can be
        // reproduced.
        QRandomGenerator random(5);
        for (int round = 0; round < 500; ++round) {
            QByteArray mutated = full;
            mutated[random.bounded(int(mutated.size()))] = char(random.bounded(256));
            // Both a successful read and a standard exception are accepted, since a changed byte
            // may still form a valid record.
            try {
                readBack(mutated);
            } catch (const std::exception&) {
            }
        }
    }

    void storesInABox()
    {
        QTemporaryDir folder;
        RecordStore store(folder.path());
        QVERIFY(store.registerAdapter<User>(std::make_shared<UserAdapter>()));
        auto opening = store.openBox<User>("users");
        QVERIFY(opening.ok());
        QVERIFY(opening.box->put(RecordKey(qint64(0)), fullUser()));
        // The box is closed before a second store opens the same folder. That store needs its own
        // adapter registration before it can read a User.
        store.closeBox("users");
        RecordStore again(folder.path());
        again.registerAdapter<User>(std::make_shared<UserAdapter>());
        auto reopened = again.openBox<User>("users");
        QVERIFY(reopened.ok());
        QCOMPARE(dumped(reopened.box->values().at(0).toJson()), dumped(fullUser().toJson()));
    }
};

QV_REGISTER_TEST(UserAdapterTest)
#include "UserAdapterTest.moc"
