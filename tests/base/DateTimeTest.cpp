/*
 * Checks DateTime against its ISO text in both directions: fixed times are written out, a table of
 * texts is parsed and written again, and a time with microseconds has to survive the round trip.
 * Times marked as UTC end in Z, local ones carry no suffix.
 */
#include "base/DateTime.h"
#include "support/TestRegistry.h"

#include <QTest>

class DateTimeTest : public QObject
{
    Q_OBJECT

private slots:
    void writesMillisecondsAndOptionalMicroseconds()
    {
        QCOMPARE(DateTime::local(2024, 5, 1, 9, 30, 12, 345, 678).toIsoString(), QString("2024-05-01T09:30:12.345678"));
        QCOMPARE(DateTime::local(2024, 5, 1, 9, 30, 12, 345).toIsoString(), QString("2024-05-01T09:30:12.345"));
        QCOMPARE(DateTime::utc(2024, 5, 1).toIsoString(), QString("2024-05-01T00:00:00.000Z"));
    }

    void readsIsoForms_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<bool>("utc");
        QTest::addColumn<QString>("written");
        QTest::newRow("own form") << "2024-05-01T09:30:12.345678" << true << false << "2024-05-01T09:30:12.345678";
        QTest::newRow("date alone") << "2024-05-01" << true << false << "2024-05-01T00:00:00.000";
        QTest::newRow("blank for T") << "2024-05-01 09:30:12" << true << false << "2024-05-01T09:30:12.000";
        QTest::newRow("zulu") << "2024-05-01T09:30:12Z" << true << true << "2024-05-01T09:30:12.000Z";
        // An offset is converted to UTC and not kept: 09:30:12 at +08:00 becomes 01:30:12Z.
        QTest::newRow("offset") << "2024-05-01T09:30:12+08:00" << true << true << "2024-05-01T01:30:12.000Z";
        // Digits past the sixth are dropped, not rounded: .123456789 gives .123456, where rounding
        // would give .123457.
        QTest::newRow("nanoseconds cut") << "2024-05-01T09:30:12.123456789" << true << false << "2024-05-01T09:30:12.123456";
        QTest::newRow("no date") << "yesterday" << false << false << "";
        QTest::newRow("bad month") << "2024-13-01" << false << false << "";
        QTest::newRow("bad hour") << "2024-05-01T25:00" << false << false << "";
        QTest::newRow("year beyond the microsecond range") << "999999-01-01" << false << false << "";
    }
    void readsIsoForms()
    {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        QFETCH(bool, utc);
        QFETCH(QString, written);
        const auto parsed = DateTime::parseIso(text);
        QCOMPARE(parsed.has_value(), valid);
        // The rows refused by the parser end here, as there is no value to dereference below.
        if (!valid)
            return;
        QCOMPARE(parsed->isUtc(), utc);
        QCOMPARE(parsed->toIsoString(), written);
    }

    void roundTripsMicroseconds()
    {
        const DateTime time = DateTime::local(2023, 12, 31, 23, 59, 59, 999, 1);
        QCOMPARE(*DateTime::parseIso(time.toIsoString()), time);
        // 999 more microseconds on 59.999001 seconds make exactly 60, so the carry runs through to
        // the next year. The microseconds are then zero, and the text falls back to three
        // decimals.
        QCOMPARE(time.addMicroseconds(999).toIsoString(), QString("2024-01-01T00:00:00.000"));
    }
};

QV_REGISTER_TEST(DateTimeTest)
#include "DateTimeTest.moc"
