#include "models/VpnStatus.h"
#include "support/LoopWaits.h"
#include "support/TestCoro.h"
#include "support/TestRegistry.h"
#include "ui/VpnProviderFixture.h"
#include "ui/state/VpnProviderShellControl.h"

#include <QPointer>
#include <QSignalSpy>
#include <QTest>

// The shell's view of the VPN controller over a scripted facade, signed out: the home tab's
// flags and texts follow the controller, and its button connects the selected server.
class VpnProviderShellControlTest : public QObject
{
    Q_OBJECT

    VpnProviderFixture _vpn;

    std::unique_ptr<VpnProviderShellControl> shell()
    {
        return std::make_unique<VpnProviderShellControl>(_vpn.startedProvider());
    }

private slots:
    void initTestCase() { _vpn.install(); }
    void init() { _vpn.reset(); }
    void cleanup() { QVERIFY(LoopWaits::postedEventsDelivered()); }

    // A refused connect leaves its reason; the next press clears it and brings the selected
    // server up, and the views hear every step through the shell's own signal.
    void connectSelectedClearsTheLastErrorAndConnects()
    {
        auto control = shell();
        control->provider()->selectServer(_vpn.loopbackServer());
        _vpn.facade->connectAnswer = false;
        runTask(control->connectSelected());
        QVERIFY(!control->errorMessage().isEmpty());
        QVERIFY(!control->isConnected());

        _vpn.facade->connectAnswer = true;
        QSignalSpy changed(control.get(), &ShellVpnControl::changed);
        runTask(control->connectSelected());
        QCOMPARE(control->errorMessage(), QString());
        QVERIFY(control->isConnected());
        QCOMPARE(control->statusText(), vpnStatusName(VpnStatus::connected));
        QVERIFY(changed.count() > 0);
        QCOMPARE(_vpn.facade->connectCalls.last().server.id, QStringLiteral("1"));

        runTask(control->disconnect());
        QTRY_VERIFY(!control->isConnected());
        QCOMPARE(control->statusText(), vpnStatusName(VpnStatus::disconnected));
    }

    void connectSelectedWithoutASelectionReachesNoTunnel()
    {
        auto control = shell();
        runTask(control->connectSelected());
        QVERIFY(_vpn.facade->connectCalls.isEmpty());
        QVERIFY(!control->isBusy());
        QVERIFY(!control->isConnected());
    }

    // The state tree deletes the shell; the controller it owns must go with it.
    void theShellOwnsTheController()
    {
        auto control = shell();
        QPointer<VpnProvider> provider = control->provider();
        control->dispose();
        control.reset();
        QVERIFY(provider.isNull());
    }
};

QV_REGISTER_TEST(VpnProviderShellControlTest)
#include "VpnProviderShellControlTest.moc"
