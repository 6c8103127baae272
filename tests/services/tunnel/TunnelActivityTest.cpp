/*
 * Checks two parts of TunnelActivity's state: attempt numbers, which go stale once a disconnect or
 * a newer attempt overtakes them, and disconnects, which stay pending until the completer handed
 * out by beginDisconnect is completed. The cases each build their own object, so no numbers or
 * marks carry over between them.
 */
#include "services/tunnel/TunnelActivity.h"
#include "support/TestRegistry.h"

#include <QTest>

// The tunnel service's attempt numbers and busy state, and the disconnect a connect waits for.
class TunnelActivityTest : public QObject
{
    Q_OBJECT

private slots:
    void anAttemptOvertakenByADisconnectOrALaterConnectIsStale_data()
    {
        QTest::addColumn<bool>("byDisconnect");
        QTest::newRow("overtaken by a disconnect") << true;
        QTest::newRow("overtaken by a later connect") << false;
    }

    void anAttemptOvertakenByADisconnectOrALaterConnectIsStale()
    {
        QFETCH(bool, byDisconnect);
        TunnelActivity activity;
        const int first = activity.beginAttempt();
        QVERIFY(activity.isCurrent(first));
        if (byDisconnect)
            activity.supersedeAttempt();
        else
            (void)activity.beginAttempt();
        QVERIFY(!activity.isCurrent(first));
    }

    void onlyTheAbandonedAttemptIsAbandoned()
    {
        TunnelActivity activity;
        const int first = activity.beginAttempt();
        activity.abandon(first);
        const int second = activity.beginAttempt();
        // The mark belongs to one number: beginning the second attempt neither clears it from the
        // first nor passes it on.
        QVERIFY(activity.isAbandoned(first));
        QVERIFY(!activity.isAbandoned(second));
    }

    void aDisconnectIsPendingUntilItCompletes()
    {
        TunnelActivity activity;
        QVERIFY(!activity.pendingDisconnect());
        Async::Completer<> first = activity.beginDisconnect();
        Async::Completer<> second = activity.beginDisconnect();
        // Completes the overtaken disconnect first, which must not release a connect that is
        // waiting for the later one.
        first.complete();
        // The later disconnect is the one a connect waits for.
        QVERIFY(activity.pendingDisconnect());
        second.complete();
        QVERIFY(!activity.pendingDisconnect());
    }
};

QV_REGISTER_TEST(TunnelActivityTest)
#include "TunnelActivityTest.moc"
