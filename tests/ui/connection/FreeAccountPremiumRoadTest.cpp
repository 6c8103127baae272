#include "models/User.h"
#include "providers/account/AuthProvider.h"
#include "providers/account/UserGroupProvider.h"
#include "providers/LanguageProvider.h"
#include "providers/servers/ServerDisplay.h"
#include "providers/vpn/VpnProvider.h"
#include "support/FakeAccountSession.h"
#include "support/FakeAutoLogUpload.h"
#include "support/FakeTrafficMeter.h"
#include "support/FakeTunnelFacade.h"
#include "support/FakeUsageWatcher.h"
#include "support/LoopWaits.h"
#include "support/ScreenFakes.h"
#include "support/TestPorts.h"
#include "support/TestCoro.h"
#include "support/TestRegistry.h"
#include "support/backend/SandboxBackend.h"
#include "ui/connection/ConnectionFlow.h"
#include "ui/connection/StateConnectionFlowServices.h"
#include "ui/state/VpnProviderShellControl.h"
#include "ui/ShellFixture.h"

#include <QTemporaryDir>
#include <QTest>

// The free demo account's road to a premium server over the real state objects and the
// sandbox's answers: Connect offers the check-in, and after it the gate lets the connect
// through with the hour the check-in granted; and the server the free account starts on when
// it did not pick one, after another account's sign-out in the same session.
class FreeAccountPremiumRoadTest : public QObject
{
    Q_OBJECT

    ShellFixture _shell;
    std::unique_ptr<QuorviaAppState> _state;
    std::unique_ptr<QTemporaryDir> _work;

    // The tree's VPN controller itself, over a scripted tunnel; every server answers its ping.
    struct ControllerOverFakes
    {
        FakeTunnelFacade facade;
        FakeAccountSession account;
        FakeUsageWatcher usage;
        FakeTrafficMeter meter;
        FakeAutoLogUpload upload;
        QPointer<VpnProvider> provider;
    };

    std::unique_ptr<QuorviaAppState> stateWithController(ControllerOverFakes& vpn)
    {
        QuorviaAppState::Factories factories = _shell.factories();
        factories.vpn = [&vpn](ServerProvider* servers) -> ShellVpnControl* {
            VpnProvider::Options options;
            options.timings.connectGap = Millis(20);
            options.timings.cooldown = Millis(50);
            options.timings.cooldownPoll = Millis(10);
            options.warmupSites = {QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(TestPorts::reservePort()))};
            options.tcpPing = [](QString, int) -> QCoro::Task<int> { co_return 5; };
            vpn.provider = new VpnProvider(servers,
                                           {.facade = &vpn.facade, .account = &vpn.account, .usageWatcher = &vpn.usage,
                                            .trafficMeter = &vpn.meter, .logUpload = &vpn.upload},
                                           std::move(options));
            return new VpnProviderShellControl(vpn.provider);
        };
        return std::make_unique<QuorviaAppState>(factories, &UpdateService::instance());
    }

    static void signIn(QuorviaAppState& state, const char* email, const char* password)
    {
        QVERIFY(runTask(state.authProvider()->login(QString::fromLatin1(email), QString::fromLatin1(password))));
        QTRY_VERIFY_WITH_TIMEOUT(state.serverProvider()->servers().size() == 5 && !state.serverProvider()->isLoading(), 5000);
        QVERIFY(LoopWaits::postedEventsDelivered());
    }

    static Server premiumServer()
    {
        Server server{.id = "2", .name = "Singapore 1"};
        server.isPremium = true;
        server.vpnType = "vless";
        return server;
    }

    QStringList connect(ScriptedScreen& screen, const Server& server)
    {
        auto services = std::make_shared<StateConnectionFlowServices>(_state.get());
        runTask(ConnectionFlow::connect({screen.context(), services, {}}, server));
        return screen.script->log;
    }

private slots:
    void initTestCase() { _shell.install(); }

    void init()
    {
        _shell.reset();
        _work = std::make_unique<QTemporaryDir>();
        SandboxBackend::Options options;
        options.workFolder = _work->path();
        SandboxBackend::seed(*_shell.auth.backend, options);
        _state = _shell.state();
        runTask(_state->languageProvider()->setLocale("en"));
        runTask(_state->authProvider()->init());
        QVERIFY(runTask(_state->authProvider()->login(SandboxBackend::freeEmail, SandboxBackend::freePassword)));
    }

    void cleanup()
    {
        _state.reset();
        _work.reset();
    }

    void checkingInOpensThePremiumServerWithTheHourGranted()
    {
        ScriptedScreen screen;
        screen.dialogs->answers["premiumCheckin"] = {"checkin"};
        const QStringList log = connect(screen, premiumServer());

        QVERIFY2(log.contains("dialog:premiumCheckin"), qPrintable(log.join(" | ")));
        QVERIFY2(log.contains("notice:green:4000:Check-in successful! +60 min"), qPrintable(log.join(" | ")));
        // The re-run after the check-in reaches the hand-over with no further dialog.
        QCOMPARE(log.filter("dialog:").size(), 1);
        QVERIFY(_shell.vpn);
        QVERIFY2(_shell.vpn->events.contains("connect:2"), qPrintable(_shell.vpn->events.join(" | ")));
        QVERIFY(_shell.vpn->connected);

        const std::optional<UserGroupResponse> group = _state->userGroupProvider()->userGroupResponse();
        QVERIFY(group);
        QCOMPARE(group->needsCheckin, false);
        QCOMPARE(group->dailyTimeRemaining, qint64(3600));
        QCOMPARE(_state->userGroupProvider()->currentUser()->remainingDailyTimeSeconds(), qint64(3600));
    }

    // The free account checked in today; later the premium account, signed in on the same
    // machine, picks a premium server and signs out, and the free account signs in again in the
    // same session: a free server is selected, and Connect connects to it with no check-in
    // asked. The automatic choice's ties are drawn the same way every run.
    void aFreeAccountSignedInAfterAPremiumOneStartsOnAFreeServer_data()
    {
        QTest::addColumn<QString>("premiumPick");
        QTest::newRow("Los Angeles 1 (Hysteria 2)") << "3";
        QTest::newRow("Singapore 1 (VLESS)") << "2";
    }

    void aFreeAccountSignedInAfterAPremiumOneStartsOnAFreeServer()
    {
        QFETCH(QString, premiumPick);
        _state->userGroupProvider()->setAuthToken(_state->authProvider()->token());
        const std::optional<CheckinResponse> checkin = runTask(_state->userGroupProvider()->performDailyCheckin());
        QVERIFY(checkin && checkin->isCheckinSuccessful());
        runTask(_state->authProvider()->logout());
        _state.reset();
        ServerDisplay::seed(74);
        ControllerOverFakes vpn;
        std::unique_ptr<QuorviaAppState> state = stateWithController(vpn);
        runTask(state->languageProvider()->setLocale("en"));
        runTask(state->authProvider()->init());
        QVERIFY(state->vpnControl());
        QTRY_VERIFY_WITH_TIMEOUT(vpn.provider && vpn.provider->isInitialized(), 5000);
        signIn(*state, SandboxBackend::demoEmail, SandboxBackend::demoPassword);
        vpn.provider->selectServerById(premiumPick);
        QVERIFY(vpn.provider->selectedServer()->isPremium);

        runTask(state->authProvider()->logout());
        QVERIFY(LoopWaits::postedEventsDelivered());
        signIn(*state, SandboxBackend::freeEmail, SandboxBackend::freePassword);
        QTRY_VERIFY_WITH_TIMEOUT(vpn.provider->selectedServer() && !vpn.provider->selectedServer()->isPremium, 5000);

        // The home tab's read of the account's group.
        state->userGroupProvider()->setAuthToken(state->authProvider()->token());
        runTask(state->userGroupProvider()->checkUserGroup());
        const Server selected = *vpn.provider->selectedServer();
        ScriptedScreen screen;
        auto services = std::make_shared<StateConnectionFlowServices>(state.get());
        runTask(ConnectionFlow::connect({screen.context(), services, {}}, selected));
        QVERIFY2(screen.script->log.filter("dialog:").isEmpty(), qPrintable(screen.script->log.join(" | ")));
        QCOMPARE(vpn.facade.connectCalls.size(), 1);
        QCOMPARE(vpn.facade.connectCalls.first().server.id, selected.id);
        QTRY_COMPARE_WITH_TIMEOUT(vpn.provider->connection().status(), VpnStatus::connected, 5000);
        runTask(vpn.provider->disconnect());
        runTask(state->authProvider()->logout());
        vpn.provider->dispose();
        state.reset();
    }
};

QV_REGISTER_TEST(FreeAccountPremiumRoadTest)
#include "FreeAccountPremiumRoadTest.moc"
