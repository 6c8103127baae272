/*
 * Checks the arithmetic of traffic shaping: a speed in kbit/s becomes a byte rate, the rate gives
 * a bucket capacity and a pause threshold, and the pause threshold gives a resume threshold. A
 * second group checks how one drain round shares the tokens of two buckets among those waiting. Qt
 * runs a test slot once for each row filled by the _data slot of the same name.
 */
#include "services/engine/relay/ShapingFigures.h"
#include "support/TestRegistry.h"

#include <QTest>

class ShapingFiguresTest : public QObject
{
    Q_OBJECT

private slots:
    void figuresForASpeed_data()
    {
        QTest::addColumn<int>("kbps");
        QTest::addColumn<qint64>("rate");
        QTest::addColumn<double>("capacity");
        QTest::addColumn<qint64>("pause");
        QTest::addColumn<qint64>("resume");
        // 64 * 1000 / 8 gives 8000 bytes a second. The larger rows put the capacity at 0.75 of the
        // rate, which would be 6000 here, so the floor of 8192 applies.
        QTest::newRow("64 kbit/s: the capacity floor") << 64 << qint64(8000) << 8192.0 << qint64(16777216)
                                                      << qint64(8388608);
        QTest::newRow("8000 kbit/s") << 8000 << qint64(1000000) << 750000.0 << qint64(16777216) << qint64(8388608);
        // Four times 5000000 is 20000000, above the 16777216 floor; at 1000000 the product is only
        // 4000000 and the floor holds. Resume is half of pause.
        QTest::newRow("40,000 kbit/s: four seconds pause") << 40000 << qint64(5000000) << 3750000.0
                                                           << qint64(20000000) << qint64(10000000);
    }
    void figuresForASpeed()
    {
        QFETCH(int, kbps);
        const qint64 rate = ShapingFigures::rateFor(kbps);
        QTEST(rate, "rate");
        QTEST(ShapingFigures::capacity(rate), "capacity");
        const qint64 pause = ShapingFigures::pauseThreshold(true, rate);
        QTEST(pause, "pause");
        QTEST(ShapingFigures::resumeThreshold(pause), "resume");
    }

    void unshapedThresholdsAreTheFloors()
    {
        QCOMPARE(ShapingFigures::pauseThreshold(false, 5000000), 16777216);
        QCOMPARE(ShapingFigures::pauseThreshold(true, 0), 16777216);
        QCOMPARE(ShapingFigures::resumeThreshold(16777216), 8388608);
    }

    void drainRounds_data()
    {
        QTest::addColumn<double>("download");
        QTest::addColumn<double>("upload");
        QTest::addColumn<int>("waiting");
        QTest::addColumn<int>("slots");
        QTest::addColumn<qint64>("downloadBudget");
        QTest::addColumn<qint64>("uploadBudget");
        QTest::newRow("40 waiting, 100,000 download tokens") << 100000.0 << 0.0 << 40 << 25 << qint64(4000)
                                                             << qint64(0);
        // 1000000 / 3 is rounded up, so the three budgets add up to 1000002.
        QTest::newRow("3 waiting, a million tokens") << 1000000.0 << 0.0 << 3 << 3 << qint64(333334) << qint64(0);
        QTest::newRow("both buckets below one token") << 0.9 << 0.4 << 5 << 1 << qint64(0) << qint64(0);
        QTest::newRow("the upload bucket decides the slots") << 100.0 << 20000.0 << 10 << 5 << qint64(20)
                                                             << qint64(4000);
        // 600 waiting are cut to 32 visits, and 1e9 / 32 = 31250000 is cut to the budget ceiling
        // of 1048576.
        QTest::newRow("never more than 32 visits") << 1e9 << 0.0 << 600 << 32 << qint64(1048576) << qint64(0);
        QTest::newRow("a budget is at least one byte") << 3.0 << 0.0 << 1 << 1 << qint64(3) << qint64(0);
    }
    void drainRounds()
    {
        QFETCH(double, download);
        QFETCH(double, upload);
        QFETCH(int, waiting);
        const ShapingFigures::DrainRound round = ShapingFigures::planRound(download, upload, waiting);
        QTEST(round.slotCount, "slots");
        QTEST(round.downloadBudget, "downloadBudget");
        QTEST(round.uploadBudget, "uploadBudget");
    }
};

QV_REGISTER_TEST(ShapingFiguresTest)
#include "ShapingFiguresTest.moc"
