/*
 * Runs the static coroutine offerConnect with the root view's context and checks what it does
 * after the dialog's answer. The scripted screen and the fake services write dialogs, tab switches
 * and connects into one log, so a test reads the order of the steps from it. The dialog's answer
 * has to be set under the dialog's name before the coroutine runs.
 */
#include "support/ConsoleCapture.h"
#include "support/FakeConnectionFlowServices.h"
#include "support/TestCoro.h"
#include "support/TestRegistry.h"
#include "ui/servers/ServerListController.h"

#include <QPointer>
#include <QTest>

// A connect confirmed in the server tab: home first, then the connect gate in the root view's
// context, which completes although the tab has gone with the switch.
class ServerListControllerTest : public QObject
{
    Q_OBJECT

    struct Run
    {
        ScriptedScreen root;
        // Built from the root's script, so root must stay declared above it. Sharing the script is
        // what puts the services' steps and the dialogs into the same log.
        std::shared_ptr<FakeConnectionFlowServices> services = std::make_shared<FakeConnectionFlowServices>(root.script);

        Run()
        {
            // A free user with time left and no check-in due, so the gate lets the connect through
            // and a missing "connect:" entry points to the step under test.
            services->group = UserGroupResponse{};
            services->group->needsCheckin = false;
            services->group->dailyTimeRemaining = 3600;
            services->user = std::make_shared<User>();
            services->user->subscriptionPlan = "free";
            services->user->freeTimeRemaining = 600;
        }
        ConnectionFlow::Context context() { return {root.context(), services, {}}; }
    };

private slots:
    void theConnectCompletesAfterTheTabHasGone()
    {
        ConsoleCapture console(false);
        Run run;
        run.root.dialogs->answers["connectServer"] = {true};
        // A raw pointer, because the navigation hook deletes the tab in the middle of the
        // coroutine. The controller is its child and goes with it, which the QPointer shows by
        // turning null.
        auto* tab = new QObject;
        auto* controller = new ServerListController(tab);
        QPointer<ServerListController> watched = controller;
        // The switch to home ends the server tab, as the main screen's rebuild does.
        run.services->onNavigate = [&tab](int index) {
            if (index == 0) {
                delete tab;
                tab = nullptr;
            }
        };
        const Server server{.id = "7", .name = "Tokyo 01", .vpnType = "vless"};
        runTask(ServerListController::offerConnect(run.context(), server, false));
        QVERIFY(!watched);
        const QStringList& log = run.root.script->log;
        // The first two steps and the last are pinned; what the gate logs in between is left open.
        QCOMPARE(log.mid(0, 2), (QStringList{"dialog:connectServer", "setIndex:0"}));
        QCOMPARE(log.last(), QString("connect:7"));
    }

    void theDialogsKindAndItsRefusal()
    {
        ConsoleCapture console(false);
        Run run;
        run.root.dialogs->answers["switchServer"] = {false};
        runTask(ServerListController::offerConnect(run.context(), Server{.id = "8", .name = "Paris"}, true));
        // The last argument, true, picks the switch dialog. After a refusal nothing follows it,
        // neither a tab switch nor a connect.
        QCOMPARE(run.root.script->log, QStringList{"dialog:switchServer"});
        QCOMPARE(run.root.dialogs->requests.first().properties.value("confirmText").toString(), QString("Switch"));
    }

    void theConnectRunsWhenTheNavigationStateCannotBeReached()
    {
        ConsoleCapture console(false);
        Run run;
        run.root.dialogs->answers["connectServer"] = {true};
        // Failing to reach the navigation is written to the console and does not stop the connect.
        run.services->navigationReachable = false;
        runTask(ServerListController::offerConnect(run.context(), Server{.id = "7", .name = "Tokyo"}, false));
        QCOMPARE(run.root.script->log.last(), QString("connect:7"));
        QVERIFY(console.contains("Navigation provider not available: "));
    }

    void noConnectOnceTheRootHasGone()
    {
        ConsoleCapture console(false);
        Run run;
        run.root.dialogs->answers["connectServer"] = {true};
        // Ends the root view at the moment the tab switch is logged. Losing the tab is harmless,
        // but losing the root must stop the flow before the connect.
        run.root.script->endViewAt = "setIndex:0";
        runTask(ServerListController::offerConnect(run.context(), Server{.id = "7", .name = "Tokyo"}, false));
        QCOMPARE(run.root.script->log, (QStringList{"dialog:connectServer", "setIndex:0"}));
    }
};

QV_REGISTER_TEST(ServerListControllerTest)
#include "ServerListControllerTest.moc"
