/*
 * Takes a fresh EngineActivity through several orders of calls. beginAttempt() hands out a number
 * that markConnected() accepts only while no disconnect or newer attempt has begun, so a slow
 * connect cannot report success after it was overtaken. Disconnects and running connects each make
 * the engine busy until their matching end call.
 */
#include "services/engine/EngineActivity.h"
#include "support/TestRegistry.h"

#include <QTest>

// The engine's busy and connected state, and the refusal of a stale attempt's completion.
class EngineActivityTest : public QObject
{
    Q_OBJECT

private slots:
    void aCompletionAfterADisconnectOrALaterConnectIsRefused_data()
    {
        QTest::addColumn<bool>("byDisconnect");
        QTest::newRow("overtaken by a disconnect") << true;
        QTest::newRow("overtaken by a later connect") << false;
    }

    void aCompletionAfterADisconnectOrALaterConnectIsRefused()
    {
        QFETCH(bool, byDisconnect);
        EngineActivity activity;
        const quint64 first = activity.beginAttempt();
        if (byDisconnect) {
            QVERIFY(activity.beginDisconnect());
            QVERIFY(activity.busy());
        } else {
            (void)activity.beginAttempt();
        }
        // The number was valid when handed out; what followed made it stale, and the refusal must
        // leave the connected state untouched.
        QVERIFY(!activity.markConnected(first));
        QVERIFY(!activity.connected());
    }

    void oneDisconnectAtATimeAndItsEndLeavesNothingUp()
    {
        EngineActivity activity;
        QVERIFY(activity.markConnected(activity.beginAttempt()));
        QVERIFY(activity.beginDisconnect());
        QVERIFY(!activity.beginDisconnect());
        activity.setDisconnectPending();
        activity.endDisconnect();
        QVERIFY(!activity.connected());
        QVERIFY(!activity.disconnecting());
        QVERIFY(!activity.disconnectPending());
        QVERIFY(!activity.busy());
        // A new disconnect is accepted again, which shows that endDisconnect() released the claim
        // that refused the second call above.
        QVERIFY(activity.beginDisconnect());
    }

    void aRunningConnectKeepsTheEngineBusy()
    {
        EngineActivity activity;
        activity.connectStarted();
        QVERIFY(activity.busy());
        activity.connectEnded();
        QVERIFY(!activity.busy());
    }
};

QV_REGISTER_TEST(EngineActivityTest)
#include "EngineActivityTest.moc"
