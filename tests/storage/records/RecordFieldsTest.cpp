/*
 * Checks that a record, stored as a field count followed by numbered fields, reads back equal, and
 * that damaged or mistyped bytes raise RecordFormatError instead of giving a record. recordBytes
 * puts the fields together by hand, so a test can leave some out, repeat one or announce a wrong
 * count; readSample then runs the bytes through SampleAdapter.
 */
#include "storage/records/RecordFields.h"
#include "storage/records/RecordFormatError.h"
#include "support/TestRegistry.h"
#include "storage/records/SampleRecord.h"

#include <QTest>

namespace {
QByteArray recordBytes(const std::vector<std::pair<int, RecordValue>>& fields, int announced = -1)
{
    RecordWriter writer;
    // A negative announced stands for the true number of fields. Another value is written as it
    // is: three fields with announced 4 promise one more than follows.
    writer.writeByte(quint8(announced < 0 ? int(fields.size()) : announced));
    for (const auto& [number, value] : fields)
        writer.writeField(quint8(number), value);
    return writer.bytes();
}

SampleRecord readSample(const QByteArray& bytes)
{
    RecordReader reader(bytes);
    return SampleAdapter().read(reader);
}
} // namespace

class RecordFieldsTest : public QObject
{
    Q_OBJECT

private slots:
    void everyKindRoundTrips()
    {
        for (int n = 0; n < 6; ++n) {
            RecordWriter writer;
            SampleAdapter().write(writer, sampleRecord(n));
            QCOMPARE(readSample(writer.bytes()), sampleRecord(n));
        }
    }

    void olderRecordWithFewerFieldsTakesTheDefaults()
    {
        const SampleRecord record = readSample(recordBytes({{0, "id"}, {1, 443}, {2, true}}));
        QCOMPARE(record.id, QString("id"));
        QCOMPARE(record.latitude, std::nullopt);
        QCOMPARE(record.lastConnected, std::nullopt);
        QCOMPARE(record.maxConnections, 200);
    }

    void noValueReadsAsTheDefault()
    {
        const SampleRecord record =
            readSample(recordBytes({{0, "id"}, {1, 443}, {2, true}, {4, std::nullopt}, {7, std::nullopt}}));
        QCOMPARE(record.flagUrl, std::nullopt);
        QCOMPARE(record.maxConnections, 200);
    }

    void unknownExtraFieldsAreSkippedAndLaterPairsWin()
    {
        // The values of fields 50 and 51 must be read past in full, or the reader would not find
        // the second field 1 behind them, whose 8443 replaces 443.
        const SampleRecord record = readSample(recordBytes(
            {{0, "id"}, {1, 443}, {2, true}, {50, QStringList{"future"}}, {51, 2.5}, {1, 8443}}));
        QCOMPARE(record.port, 8443);
    }

    void unreadableRecordsRaise_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("required field missing") << recordBytes({{0, "id"}, {2, true}});
        QTest::newRow("required field holds no value") << recordBytes({{0, "id"}, {1, std::nullopt}, {2, true}});
        // Numbers are not converted: the integer 31 is refused in a real field just as 443.0 is in
        // an integer field.
        QTest::newRow("integer where a real belongs") << recordBytes({{0, "id"}, {1, 443}, {2, true}, {3, 31}});
        QTest::newRow("real where an integer belongs") << recordBytes({{0, "id"}, {1, 443.0}, {2, true}});
        QTest::newRow("ends before the announced fields") << recordBytes({{0, "id"}, {1, 443}, {2, true}}, 4);
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("text cut short") << recordBytes({{0, "identifier"}}).chopped(3);
        // The length is given because the second byte is zero, where a constructor without it
        // would stop.
        QTest::newRow("unknown value tag") << QByteArray("\x01\x00\x09", 3);
        QTest::newRow("boolean neither 0 nor 1") << QByteArray("\x01\x02\x03\x05", 4);
        QTest::newRow("huge list count") << QByteArray("\x01\x06\x06\xff\xff\xff\x7f", 7);
    }
    void unreadableRecordsRaise()
    {
        QFETCH(QByteArray, bytes);
        QVERIFY_THROWS_EXCEPTION(RecordFormatError, readSample(bytes));
    }
};

QV_REGISTER_TEST(RecordFieldsTest)
#include "RecordFieldsTest.moc"
