/*
 * Connects and disconnects a started VpnProvider through VpnProviderDiagnosticControl, using the
 * fixture's loopback server. One test watches a diagnostic screen built on the control, the other
 * deletes the provider and goes on using the control alone.
 */
#include "support/LoopWaits.h"
#include "support/TestCoro.h"
#include "support/TestRegistry.h"
#include "ui/help/VpnDiagnosticController.h"
#include "ui/help/VpnProviderDiagnosticControl.h"
#include "ui/VpnProviderFixture.h"

#include <QSignalSpy>
#include <QTest>

// The diagnostic screen over the real VPN controller: its chip follows the controller's
// connection as it changes, and a controller that went reads as disconnected.
class VpnProviderDiagnosticControlTest : public QObject
{
    Q_OBJECT

    VpnProviderFixture _vpn;

private slots:
    void initTestCase() { _vpn.install(); }
    void init() { _vpn.reset(); }
    // Delivers what a test has left in the event queue, so it can't reach the next one.
    void cleanup() { QVERIFY(LoopWaits::postedEventsDelivered()); }

    void theScreenFollowsTheControllersConnection()
    {
        std::unique_ptr<VpnProvider> provider(_vpn.startedProvider());
        auto control = std::make_shared<VpnProviderDiagnosticControl>(provider.get());
        VpnDiagnosticController screen(control, nullptr);
        // Attached before connecting, so that changes during the connect are counted too.
        QSignalSpy status(&screen, &VpnDiagnosticController::statusChanged);
        QVERIFY(control->servers().isEmpty());

        runTask(control->connect(_vpn.loopbackServer()));
        QVERIFY(status.count() > 0);
        QVERIFY(screen.isConnected());
        QCOMPARE(screen.statusText(), QStringLiteral("Connected"));

        runTask(control->disconnect());
        // Waited for, since the screen may learn of the new status only after the task has ended.
        QTRY_VERIFY(!screen.isConnected());
    }

    void aControllerThatWentReadsAsDisconnected()
    {
        auto* provider = _vpn.startedProvider();
        VpnProviderDiagnosticControl control(provider);
        runTask(control.connect(_vpn.loopbackServer()));
        QCOMPARE(control.status(), VpnStatus::connected);
        provider->dispose();
        // The control outlives its provider here and must notice that by itself.
        delete provider;
        QCOMPARE(control.status(), VpnStatus::disconnected);
        QCOMPARE(control.errorMessage(), std::nullopt);
        // Without a provider both calls must still run to their end.
        runTask(control.connect(_vpn.loopbackServer()));
        runTask(control.disconnect());
    }
};

QV_REGISTER_TEST(VpnProviderDiagnosticControlTest)
#include "VpnProviderDiagnosticControlTest.moc"
