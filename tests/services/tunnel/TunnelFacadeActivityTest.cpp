/*
 * Checks that TunnelFacadeActivity treats the latest operation as the current one, and that its
 * busy state follows the tunnel until reset() clears it. An operation carries its own completer,
 * and completing it ends the pending state.
 */
#include "services/tunnel/TunnelFacadeActivity.h"
#include "support/TestRegistry.h"

#include <QTest>

// The account facade's busy and connected state, and the refusal of an operation taken over.
class TunnelFacadeActivityTest : public QObject
{
    Q_OBJECT

private slots:
    void anOperationTakenOverIsNoLongerCurrent()
    {
        TunnelFacadeActivity activity;
        const TunnelFacadeActivity::Operation first = activity.beginOperation();
        TunnelFacadeActivity::Operation second = activity.beginOperation();
        QVERIFY(!activity.isCurrent(first));
        QVERIFY(activity.isCurrent(second));
        QVERIFY(activity.hasPendingOperation());
        second.completion.complete();
        QVERIFY(!activity.hasPendingOperation());
        // Dropping also withdraws currency, so even the latest operation, already completed, is
        // refused afterwards.
        activity.dropPendingOperation();
        QVERIFY(!activity.isCurrent(second));
    }

    void followsTheTunnelAndResetsToRest_data()
    {
        QTest::addColumn<bool>("up");
        QTest::addColumn<bool>("comingUp");
        QTest::newRow("up") << true << false;
        QTest::newRow("coming up") << false << true;
        QTest::newRow("down") << false << false;
    }

    void followsTheTunnelAndResetsToRest()
    {
        QFETCH(bool, up);
        QFETCH(bool, comingUp);
        TunnelFacadeActivity activity;
        // In the "down" row both flags are false, so active() can hold there only through this
        // disconnect; followTunnel() must leave it in place.
        activity.beginDisconnect();
        activity.followTunnel(up, comingUp);
        QCOMPARE(activity.connected(), up);
        QCOMPARE(activity.connecting(), comingUp);
        QVERIFY(activity.active());
        activity.reset();
        QVERIFY(!activity.active());
    }
};

QV_REGISTER_TEST(TunnelFacadeActivityTest)
#include "TunnelFacadeActivityTest.moc"
