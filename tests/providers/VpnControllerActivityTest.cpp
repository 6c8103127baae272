/*
 * Checks how the activity object derives busy and connected from a connection, and how its pending
 * slot passes from one operation to the next. The first case runs once per VpnStatus row. The
 * second starts two overlapping operations and ends them in the order they began.
 */
#include "providers/vpn/VpnControllerActivity.h"
#include "support/TestRegistry.h"

#include <QTest>

// The VPN controller's busy and connected state, read off the connection it shows, and its
// pending operation slot.
class VpnControllerActivityTest : public QObject
{
    Q_OBJECT

private slots:
    void busyAndConnectedFollowTheShownStatus_data()
    {
        QTest::addColumn<VpnStatus>("status");
        QTest::addColumn<bool>("busy");
        QTest::addColumn<bool>("connected");
        QTest::newRow("disconnected") << VpnStatus::disconnected << false << false;
        QTest::newRow("connecting") << VpnStatus::connecting << true << false;
        QTest::newRow("connected") << VpnStatus::connected << false << true;
        QTest::newRow("disconnecting") << VpnStatus::disconnecting << true << false;
        QTest::newRow("error") << VpnStatus::error << false << false;
    }

    void busyAndConnectedFollowTheShownStatus()
    {
        QFETCH(VpnStatus, status);
        QFETCH(bool, busy);
        QFETCH(bool, connected);
        VpnConnection connection;
        const VpnControllerActivity activity(connection);
        // The connection changes after the activity was built over it, so the answers must come
        // from the live object and not from a state read at construction.
        connection = connection.copyWith({.status = status});
        QCOMPARE(activity.busy(), busy);
        QCOMPARE(activity.connected(), connected);
    }

    void anEndedOperationIsLetGoAndALaterOneTakesTheSlot()
    {
        VpnConnection connection;
        VpnControllerActivity activity(connection);
        QVERIFY(!activity.pendingOperation());
        Async::Completer<> first = activity.beginOperation();
        // The second begin takes the slot while the first operation is still open, so ending the
        // first must leave the slot taken.
        Async::Completer<> second = activity.beginOperation();
        // The older operation's late end does not free whoever waits on the later one.
        first.complete();
        QVERIFY(activity.pendingOperation());
        second.complete();
        QVERIFY(!activity.pendingOperation());
    }
};

QV_REGISTER_TEST(VpnControllerActivityTest)
#include "VpnControllerActivityTest.moc"
