/*
 * Drives the monitor with running totals of bytes received and sent and compares the verdicts it
 * returns. Each test first hands over a baseline, then a shared helper holds the received total at
 * 100 while the sent one, passed by reference, grows by 10 a check across successive calls.
 */
#include "services/engine/RxStallMonitor.h"
#include "support/TestRegistry.h"

#include <QTest>

using Verdict = RxStallMonitor::Verdict;

// What the receive-stall check asks for as the totals of its checks come in.
class RxStallMonitorTest : public QObject
{
    Q_OBJECT

    // Feeds `checks` checks in which only uploads grow, from the given totals on.
    static Verdict stall(RxStallMonitor& monitor, int checks, qint64& bytesOut)
    {
        Verdict verdict = Verdict::flowing;
        for (int i = 0; i < checks; ++i)
            verdict = monitor.observe(100, bytesOut += 10);
        return verdict;
    }

private slots:
    void aStallAsksForOneRestartThenGivesUp()
    {
        RxStallMonitor monitor;
        qint64 bytesOut = 0;
        (void)monitor.observe(100, bytesOut);
        // Needs a limit of at least 2: with no checks to run, the helper would return its initial
        // flowing.
        QCOMPARE(stall(monitor, RxStallMonitor::stallCyclesBeforeRecovery - 1, bytesOut), Verdict::stalled);
        QCOMPARE(stall(monitor, 1, bytesOut), Verdict::restart);
        QCOMPARE(monitor.cycles(), 0);
        // The count is back at 0, so a full run of checks is needed again; only the last verdict
        // is compared.
        QCOMPARE(stall(monitor, RxStallMonitor::stallCyclesBeforeRecovery, bytesOut), Verdict::giveUp);
        QCOMPARE(monitor.recoveries(), 0);
    }

    void downloadsOrSilenceStartTheCountAgain_data()
    {
        QTest::addColumn<qint64>("bytesIn");
        QTest::addColumn<qint64>("bytesOutStep");
        QTest::newRow("downloads again") << qint64(200) << qint64(10);
        QTest::newRow("nothing either way") << qint64(100) << qint64(0);
    }

    void downloadsOrSilenceStartTheCountAgain()
    {
        QFETCH(qint64, bytesIn);
        QFETCH(qint64, bytesOutStep);
        RxStallMonitor monitor;
        qint64 bytesOut = 0;
        (void)monitor.observe(100, bytesOut);
        QCOMPARE(stall(monitor, RxStallMonitor::stallCyclesBeforeRecovery - 1, bytesOut), Verdict::stalled);
        QCOMPARE(monitor.observe(bytesIn, bytesOut += bytesOutStep), Verdict::flowing);
        QCOMPARE(monitor.cycles(), 0);
        // Had the count survived the flowing check, this one would reach the limit and give
        // restart.
        QCOMPARE(monitor.observe(bytesIn, bytesOut += 10), Verdict::stalled);
    }
};

QV_REGISTER_TEST(RxStallMonitorTest)
#include "RxStallMonitorTest.moc"
