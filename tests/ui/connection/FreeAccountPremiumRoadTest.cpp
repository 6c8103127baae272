#include "models/User.h"
#include "providers/account/AuthProvider.h"
#include "providers/account/UserGroupProvider.h"
#include "providers/LanguageProvider.h"
#include "support/ScreenFakes.h"
#include "support/TestCoro.h"
#include "support/TestRegistry.h"
#include "support/backend/SandboxBackend.h"
#include "ui/connection/ConnectionFlow.h"
#include "ui/connection/StateConnectionFlowServices.h"
#include "ui/ShellFixture.h"

#include <QTemporaryDir>
#include <QTest>

// The free demo account's road to a premium server over the real state objects and the
// sandbox's answers: Connect offers the check-in, and after it the gate lets the connect
// through with the hour the check-in granted.
class FreeAccountPremiumRoadTest : public QObject
{
    Q_OBJECT

    ShellFixture _shell;
    std::unique_ptr<QuorviaAppState> _state;
    std::unique_ptr<QTemporaryDir> _work;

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
};

QV_REGISTER_TEST(FreeAccountPremiumRoadTest)
#include "FreeAccountPremiumRoadTest.moc"
