/*
 * Pins the wording and thresholds of the probe report with table-driven tests. Qt Test runs each
 * _data slot first, then calls the slot of the same name once per row, where QFETCH reads the
 * columns by name and type. The expected strings are compared whole, so a change in spacing,
 * rounding or punctuation fails a row.
 */
#include "services/diagnostics/ProbeFigures.h"
#include "support/TestRegistry.h"

#include <QTest>

class ProbeFiguresTest : public QObject
{
    Q_OBJECT
private slots:
    // Rows sit on both sides of each threshold, which belongs to the better-to-worse step above
    // it: 499 is still Excellent, 500 is already Good.
    void responseGradeBounds_data()
    {
        QTest::addColumn<qint64>("milliseconds");
        QTest::addColumn<QString>("grade");
        QTest::newRow("instant") << qint64(0) << "Excellent";
        QTest::newRow("just excellent") << qint64(499) << "Excellent";
        QTest::newRow("500") << qint64(500) << "Good";
        QTest::newRow("just good") << qint64(999) << "Good";
        QTest::newRow("1000") << qint64(1000) << "Fair";
        QTest::newRow("just fair") << qint64(1999) << "Fair";
        QTest::newRow("2000") << qint64(2000) << "Poor";
        QTest::newRow("30 s") << qint64(30000) << "Poor";
    }

    void responseGradeBounds()
    {
        QFETCH(qint64, milliseconds);
        QFETCH(QString, grade);
        QCOMPARE(ProbeFigures::responseGrade(milliseconds), grade);
    }

    void downloadLines_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<qint64>("milliseconds");
        QTest::addColumn<bool>("viaTunnel");
        QTest::addColumn<QStringList>("lines");
        // The size of a complete download; the rows that use it expect 2.00 MB and no truncation
        // note.
        const qint64 full = ProbeFigures::downloadBytes;
        // Sizes are divided by 1048576 but rates count millions of bits: 2097152 bytes * 8 / 4 s =
        // 4.19 Mbps.
        QTest::newRow("2 MiB in 4 s over the tunnel")
            << full << qint64(4000) << true
            << QStringList{"  Downloaded 2.00 MB in 4.0 s = 4.19 Mbps", "  VERDICT: HEALTHY"};
        QTest::newRow("direct: no verdict") << full << qint64(4000) << false
                                            << QStringList{"  Downloaded 2.00 MB in 4.0 s = 4.19 Mbps"};
        // Exactly 3.00 Mbps still passes as healthy. The truncation note follows from the byte
        // count falling short, as 4 s is also the time of a complete row.
        QTest::newRow("3 Mbit/s is healthy") << qint64(1500000) << qint64(4000) << true
                                             << QStringList{"  Downloaded 1.43 MB in 4.0 s = 3.00 Mbps (truncated by timeout)",
                                                            "  VERDICT: HEALTHY"};
        // 1048576 * 8 bits over 20.001 s gives 0.42 Mbps, and the time is rounded to 20.0 s.
        QTest::newRow("cut short and slow") << qint64(1048576) << qint64(20001) << true
                                            << QStringList{"  Downloaded 1.00 MB in 20.0 s = 0.42 Mbps (truncated by timeout)",
                                                           "  VERDICT: SEVERELY DEGRADED — investigate tunnel/server"};
        QTest::newRow("slow") << full << qint64(8000) << true
                              << QStringList{"  Downloaded 2.00 MB in 8.0 s = 2.10 Mbps", "  VERDICT: SLOW"};
        // Counting zero as 1 ms avoids a division by zero: 16777216 bits in 0.001 s is 16777.22
        // Mbps, while the printed time stays 0.0 s.
        QTest::newRow("0 ms counts as 1") << full << qint64(0) << false
                                          << QStringList{"  Downloaded 2.00 MB in 0.0 s = 16777.22 Mbps"};
    }

    void downloadLines()
    {
        QFETCH(qint64, bytes);
        QFETCH(qint64, milliseconds);
        QFETCH(bool, viaTunnel);
        QFETCH(QStringList, lines);
        QCOMPARE(ProbeFigures::downloadLines(bytes, milliseconds, viaTunnel), lines);
    }
};

QV_REGISTER_TEST(ProbeFiguresTest)
#include "ProbeFiguresTest.moc"
