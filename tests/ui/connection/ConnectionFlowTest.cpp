/*
 * Drives ConnectionFlow::connect against a scripted screen and fake services, and checks the exact
 * order of everything the flow does. The services and the screen write to one shared script log,
 * so calls, dialogs, notices and pauses end up in a single sequence that each data row compares in
 * full; an extra, missing or swapped step fails the row. A row's setup runs before the flow starts
 * and scripts the account state and the dialog answers, and it may name the log entry at which the
 * view ends. Further tests check the figures in the device-limit dialog, the console lines, and
 * the texts and buttons of the alerts.
 */
#include "support/ConsoleCapture.h"
#include "support/FakeConnectionFlowServices.h"
#include "support/LoopWaits.h"
#include "support/TestCoro.h"
#include "support/TestRegistry.h"
#include "ui/connection/ConnectionFlow.h"
#include "ui/connection/ConnectionFlowTexts.h"
#include "ui/connection/DeviceLimitDialogModel.h"

#include <QTest>
#include <functional>

namespace {

using FlowSetup = std::function<void(FakeConnectionFlowServices& services, ScriptedScreen& screen)>;

// The wait:5000 entry is the bound on the group check. It is expected right after checkUserGroup
// whether the check answers, throws or hangs, so the log alone does not tell these cases apart.
const QStringList flowRefresh = {"admin", "setAuthToken:session-token", "checkUserGroup", "wait:5000"};

// Log of one pass from the server selection to the end of the group refresh. A re-run after a
// check-in goes through all of it again, so those rows add this list twice.
QStringList flowStart(const QString& serverId = "7")
{
    return QStringList{"select:" + serverId} + flowRefresh;
}

// Log of a pass that is allowed to connect. The flag follows the server, not the user: a premium
// user on a non-premium server still gives "permissions:session-token:free". The error is cleared
// before connect, and the order is part of the expectation.
QStringList flowHandOver(const QString& premiumFlag = "free", const QString& serverId = "7")
{
    return {"permissions:session-token:" + premiumFlag, "clearError", "connect:" + serverId};
}

// The two values pick the branch for a non-premium user: (false, 3600) passes on to the permission
// check, while (false, 0) on a premium server counts as time used up. Leaving the group unset
// altogether leads to a check-in dialog.
UserGroupResponse flowGroup(bool needsCheckin, qint64 dailyTimeRemaining)
{
    UserGroupResponse group;
    group.needsCheckin = needsCheckin;
    group.dailyTimeRemaining = dailyTimeRemaining;
    return group;
}

// The free time matters only after the permission check, where 0 on a premium server stops the
// connect. The user is held by a shared pointer, so a row can change the time later through
// services.user.
std::shared_ptr<User> flowUser(const QString& plan, qint64 freeTime)
{
    auto user = std::make_shared<User>();
    user->id = "42";
    user->subscriptionPlan = plan;
    user->freeTimeRemaining = freeTime;
    return user;
}

// The time granted is in seconds and the notices show minutes: the default 600 gives 600 / 60 =
// 10, as in "+10 min". The data part is filled in for refusals too, so those rows differ from a
// success in the flag, status and message, not in a missing part.
CheckinResponse flowCheckin(bool success, const QString& status = "success", qint64 seconds = 600, const QString& message = {})
{
    CheckinResponse answer;
    answer.success = success;
    answer.message = message;
    CheckinData data;
    data.status = status;
    data.timeGranted = seconds;
    answer.data = data;
    return answer;
}

// A free user who already checked in today and has time left: the rules let the connect pass.
void flowCheckedInFreeUser(FakeConnectionFlowServices& services)
{
    // Both values are needed: the group answer gets past the check-in rules, and the user's 600
    // seconds get past the later time check on a premium server.
    services.group = flowGroup(false, 3600);
    services.user = flowUser("free", 600);
}

// After a successful check-in the account service has granted the time.
void flowGrantOnCheckin(FakeConnectionFlowServices& services)
{
    services.checkins = {flowCheckin(true)};
    // The state changes only once the check-in has been made, so the first pass still meets the
    // check-in dialog and the re-run passes. Without this hook the group answer would stay absent
    // and the second pass would ask for a check-in again. The lambda keeps a reference to the
    // services, which must outlive it.
    services.afterCheckin = [&services] { flowCheckedInFreeUser(services); };
}

// Builds the log form of a notice, for example "notice:red:4000:Check-in failed". The text goes in
// last, so a percent sign with a digit inside it would not be taken for a placeholder by a later
// arg call.
QString flowNotice(const QString& colour, int ms, const QString& text)
{
    return QStringLiteral("notice:%1:%2:%3").arg(colour).arg(ms).arg(text);
}

} // namespace

// QTest stores column values through Qt's meta-type system, and this makes the std::function type
// known to it for addColumn and QFETCH. The macro has to stand at global scope, hence after the
// namespace closes.
Q_DECLARE_METATYPE(FlowSetup)

// The connect gate over scripted services: every branch in its order, the dialogs' answers,
// the re-runs after a check-in and the view going away during each wait.
class ConnectionFlowTest : public QObject
{
    Q_OBJECT

    static QStringList run(const FlowSetup& setup, bool premiumServer, const QString& language = "en")
    {
        ScriptedScreen screen;
        screen.languageCode = language;
        // The fake services get the screen's own script, which is what puts backend calls and
        // dialogs into one ordered log. With separate scripts the order between them could not be
        // checked.
        auto services = std::make_shared<FakeConnectionFlowServices>(screen.script);
        // Has to come before connect, because the flow reads the flags and answers set here from
        // its first step on.
        setup(*services, screen);
        Server server{.id = "7", .name = "Node 7"};
        server.isPremium = premiumServer;
        runTask(ConnectionFlow::connect({screen.context(), services, {}}, server));
        LoopWaits::postedEventsDelivered();
        // Released only after the flow has returned, so that a group check left hanging gets its
        // late answer now. The second round of event delivery gives that answer the chance to do
        // something, and since the log is read after it, an unwanted late step would show up as an
        // extra entry.
        services->groupRelease.complete();
        LoopWaits::postedEventsDelivered();
        return screen.script->log;
    }

private slots:
    void theFlowRunsItsStepsInOrder_data()
    {
        // Rows must stream their values in the order of these columns and with matching types.
        // That is why each lambda is wrapped in FlowSetup explicitly: QTest checks the type of the
        // value against the column and does no conversion from a bare lambda.
        QTest::addColumn<FlowSetup>("setup");
        QTest::addColumn<bool>("premiumServer");
        QTest::addColumn<QString>("language");
        QTest::addColumn<QStringList>("expected");

        // Sets both flags, since they are independent fields of the fake. The free time is 0 on
        // purpose: these rows still reach the hand-over, which shows that a premium user's time is
        // not held against them.
        const auto premiumUser = [](FakeConnectionFlowServices& s) {
            s.premiumUser = true;
            s.freeUser = false;
            s.user = flowUser("premium", 0);
        };
        // Travels behind the "device_limit_exceeded:" prefix of a permission code, so the flow has
        // to split the code from the JSON before it can fill the dialog.
        const QString deviceAnswer =
            R"({"success":true,"current_devices":2,"max_devices":2,"can_connect":false,"connected_devices":[]})";

        // cool-down and administrator rights
        QTest::newRow("cool-down: nothing runs")
            << FlowSetup([](auto& s, auto&) { s.cooldown = true; }) << false << "en"
            << QStringList{flowNotice("orange", 4000, "Just disconnected. Please wait 5 seconds before reconnecting.")};
        // As in the English row, there is no "select:7" entry: the cool-down is tested before the
        // server is even selected.
        QTest::newRow("cool-down in Chinese")
            << FlowSetup([](auto& s, auto&) { s.cooldown = true; }) << false << "zh"
            << QStringList{flowNotice("orange", 4000, "刚刚断开了连接，请稍候 5 秒后再重新连接。")};
        // The rights are checked after the selection but before the token is set, so a cancel
        // leaves the new server selected and the backend untouched.
        QTest::newRow("no administrator rights, cancel: no backend check")
            << FlowSetup([](auto& s, auto& screen) {
                   s.administrator = false;
                   screen.dialogs->answers["fullVpnMode"] = {"cancel"};
               })
            << false << "en" << QStringList{"select:7", "admin", "dialog:fullVpnMode"};
        // Ending the process follows only on a restart that worked; compare the refused restart in
        // the next row.
        QTest::newRow("elevated restart ends the process")
            << FlowSetup([](auto& s, auto& screen) {
                   s.administrator = false;
                   screen.dialogs->answers["fullVpnMode"] = {"restart"};
               })
            << false << "en" << QStringList{"select:7", "admin", "dialog:fullVpnMode", "restartElevated", "endProcess:0"};
        // The attempt is still logged, but the process stays alive, the user gets the red notice
        // and the flow stops there without going on to the group refresh.
        QTest::newRow("elevated restart refused")
            << FlowSetup([](auto& s, auto& screen) {
                   s.administrator = false;
                   s.restartWorks = false;
                   screen.dialogs->answers["fullVpnMode"] = {"restart"};
               })
            << false << "zh"
            << QStringList{"select:7", "admin", "dialog:fullVpnMode", "restartElevated",
                           flowNotice("red", 4000, "无法以管理员身份重启以启用全量 VPN")};

        // group refresh
        QTest::newRow("premium user: straight to the permission check and the hand-over")
            << FlowSetup([premiumUser](auto& s, auto&) { premiumUser(s); }) << true << "en"
            << flowStart() + flowHandOver("premium");
        // An exception from the group check is swallowed by the flow: the log is identical to that
        // of a check that answers, and the decision rests on the user state already held.
        QTest::newRow("failing group check goes on with cached data")
            << FlowSetup([premiumUser](auto& s, auto&) {
                   premiumUser(s);
                   s.groupCheck = FakeConnectionFlowServices::GroupCheck::throws;
               })
            << false << "en" << flowStart() + flowHandOver();
        // The log is again the same as for an answered check. That the bound was really what ended
        // the wait is checked through the console message in
        // theConsoleTellsTheGroupRefreshAndThePremiumCheck.
        QTest::newRow("group check past its bound goes on with cached data")
            << FlowSetup([premiumUser](auto& s, auto&) {
                   premiumUser(s);
                   s.groupCheck = FakeConnectionFlowServices::GroupCheck::hangs;
               })
            << false << "en" << flowStart() + flowHandOver();
        // The list is written out because flowRefresh and flowHandOver have the session token
        // built in. A missing token does not stop the flow; both places that would carry it log
        // "none" instead.
        QTest::newRow("without a token the permission check sends none")
            << FlowSetup([premiumUser](auto& s, auto&) {
                   premiumUser(s);
                   s.sessionToken.reset();
               })
            << false << "en"
            << QStringList{"select:7", "admin", "setAuthToken:none", "checkUserGroup", "wait:5000", "permissions:none:free",
                           "clearError", "connect:7"};

        // premium user: the permission codes still apply
        QTest::newRow("premium user, session expired: signed out")
            << FlowSetup([premiumUser](auto& s, auto&) {
                   premiumUser(s);
                   // No answer is scripted for the signed-out dialog, yet logout is expected after
                   // it: the sign-out does not depend on a button being chosen. Being a premium
                   // user skips the time rules but not this code.
                   s.permissions = {QString("session_expired")};
               })
            << false << "en" << flowStart() + QStringList{"permissions:session-token:free", "dialog:signedOut", "logout"};
        // This notice stays for 3000 ms, while the other notices in this table stay for 4000 ms,
        // so the duration here is not a slip to be evened out.
        QTest::newRow("premium user, time limit exceeded")
            << FlowSetup([premiumUser](auto& s, auto&) {
                   premiumUser(s);
                   s.permissions = {QString("time_limit_exceeded")};
               })
            << false << "en"
            << flowStart()
                   + QStringList{"permissions:session-token:free",
                                 flowNotice("orange", 3000, "Daily time limit exceeded. Please check in or upgrade your plan.")};
        QTest::newRow("premium user, device limit: the dialog")
            << FlowSetup([premiumUser, deviceAnswer](auto& s, auto&) {
                   premiumUser(s);
                   s.permissions = {"device_limit_exceeded:" + deviceAnswer};
               })
            << false << "en" << flowStart() + QStringList{"permissions:session-token:free", "dialog:DeviceLimitDialog"};
        // The first of three rows where the answer cannot fill the dialog. The refusal still
        // stands and the flow does not connect; it only falls back from the dialog to a plain
        // notice.
        QTest::newRow("malformed device JSON: the orange notice")
            << FlowSetup([premiumUser](auto& s, auto&) {
                   premiumUser(s);
                   s.permissions = {QString("device_limit_exceeded:{not json")};
               })
            << false << "zh"
            << flowStart()
                   + QStringList{"permissions:session-token:free",
                                 flowNotice("orange", 4000, "设备数量已达上限，请断开另一台设备或升级套餐。")};
        // This one parses as JSON, so a check for parse errors alone would let it through; the
        // flow must also require an object at the top.
        QTest::newRow("device answer that is no object: the orange notice")
            << FlowSetup([premiumUser](auto& s, auto&) {
                   premiumUser(s);
                   s.permissions = {QString("device_limit_exceeded:[1,2]")};
               })
            << false << "en"
            << flowStart()
                   + QStringList{"permissions:session-token:free",
                                 flowNotice("orange", 4000, "Device limit exceeded. Please disconnect another device or upgrade.")};
        // Here the JSON is an object but holds text where a number belongs, so the fallback also
        // has to cover field conversion. No half-filled dialog may appear.
        QTest::newRow("device answer with a field of the wrong type: the orange notice")
            << FlowSetup([premiumUser](auto& s, auto&) {
                   premiumUser(s);
                   s.permissions = {QString(R"(device_limit_exceeded:{"current_devices":"many"})")};
               })
            << false << "en"
            << flowStart()
                   + QStringList{"permissions:session-token:free",
                                 flowNotice("orange", 4000, "Device limit exceeded. Please disconnect another device or upgrade.")};
        // Only the codes the flow knows can stop a connect. A code it does not recognise leads to
        // the same log as no refusal at all.
        QTest::newRow("unknown permission code counts as allowed")
            << FlowSetup([premiumUser](auto& s, auto&) {
                   premiumUser(s);
                   s.permissions = {QString("something_new")};
               })
            << false << "en" << flowStart() + flowHandOver();
        // The dialog answers true, the flow pauses 500 ms and starts over from the selection. Only
        // one permission code is scripted, so it refuses the first pass and the second one goes
        // through. No "checkin" entry is expected here, unlike after the premiumCheckin and
        // checkinRequired dialogs, where the flow makes the check-in call itself.
        QTest::newRow("check-in required: dialog, pause, re-run")
            << FlowSetup([premiumUser](auto& s, auto& screen) {
                   premiumUser(s);
                   s.permissions = {QString("check_in_required")};
                   screen.dialogs->answers["CheckinDialog"] = {true};
               })
            << false << "en"
            << flowStart() + QStringList{"permissions:session-token:free", "dialog:CheckinDialog", "wait:500"} + flowStart()
                   + flowHandOver();
        QTest::newRow("check-in required, cancelled")
            << FlowSetup([premiumUser](auto& s, auto& screen) {
                   premiumUser(s);
                   s.permissions = {QString("check_in_required")};
                   screen.dialogs->answers["CheckinDialog"] = {false};
               })
            << false << "en" << flowStart() + QStringList{"permissions:session-token:free", "dialog:CheckinDialog"};

        // the non-premium rules
        QTest::newRow("absent group answer: check-in required")
            << FlowSetup([](auto& s, auto&) { s.user = flowUser("free", 600); }) << false << "en"
            << flowStart() + QStringList{"dialog:checkinRequired"};
        // The user still has 600 seconds, but an absent group answer is treated as a check-in that
        // is due, and this rule comes before the time and permission checks. The kind of server
        // only decides which dialog is shown.
        QTest::newRow("absent group answer on a premium server: premium check-in")
            << FlowSetup([](auto& s, auto&) { s.user = flowUser("free", 600); }) << true << "en"
            << flowStart() + QStringList{"dialog:premiumCheckin"};
        // Choosing a free server changes the tab and ends the flow. No check-in is made and no
        // connect follows, since the user has yet to pick a server.
        QTest::newRow("premium check-in: select a free server")
            << FlowSetup([](auto& s, auto& screen) {
                   s.user = flowUser("free", 600);
                   screen.dialogs->answers["premiumCheckin"] = {"free_server"};
               })
            << true << "en" << flowStart() + QStringList{"dialog:premiumCheckin", "setIndex:1"};
        // First pass: no group answer, so the dialog appears and the check-in grants 600 seconds,
        // shown as +10 min. The hook then sets 3600 seconds of daily time and 600 of free time,
        // and after the pause the second pass finds nothing to stop it and connects.
        QTest::newRow("premium check-in succeeds: notice, pause, re-run")
            << FlowSetup([](auto& s, auto& screen) {
                   s.user = flowUser("free", 0);
                   flowGrantOnCheckin(s);
                   screen.dialogs->answers["premiumCheckin"] = {"checkin"};
               })
            << true << "en"
            << flowStart()
                   + QStringList{"dialog:premiumCheckin", "checkin", flowNotice("green", 4000, "Check-in successful! +10 min"),
                                 "wait:500"}
                   + flowStart() + flowHandOver("premium");
        // No check-in result is scripted, so the service has nothing to return. The flow then
        // shows its own text in the screen's language and neither pauses nor re-runs.
        QTest::newRow("premium check-in without an answer")
            << FlowSetup([](auto& s, auto& screen) {
                   s.user = flowUser("free", 0);
                   screen.dialogs->answers["premiumCheckin"] = {"checkin"};
               })
            << true << "zh" << flowStart() + QStringList{"dialog:premiumCheckin", "checkin", flowNotice("red", 4000, "签到失败")};
        // When the backend refuses with a message, that message takes the place of the flow's own
        // failure text.
        QTest::newRow("premium check-in refused shows the backend's message")
            << FlowSetup([](auto& s, auto& screen) {
                   s.user = flowUser("free", 0);
                   s.checkins = {flowCheckin(false, "error", 0, "Try again later")};
                   screen.dialogs->answers["premiumCheckin"] = {"checkin"};
               })
            << true << "en"
            << flowStart() + QStringList{"dialog:premiumCheckin", "checkin", flowNotice("red", 4000, "Try again later")};
        // A group answer with no check-in due but 0 seconds left means today's grant is spent, so
        // another dialog is shown than for a missing check-in. It also comes before the permission
        // check.
        QTest::newRow("premium time used up: select a free server")
            << FlowSetup([](auto& s, auto& screen) {
                   s.group = flowGroup(false, 0);
                   s.user = flowUser("free", 0);
                   screen.dialogs->answers["premiumTimeUsedUp"] = {"free_server"};
               })
            << true << "en" << flowStart() + QStringList{"dialog:premiumTimeUsedUp", "setIndex:1"};
        // Two dialogs in a row: the first answer opens the plan dialog, whose answer is a map
        // nested as plan, then name. The name goes into the notice, and only then does the tab
        // change.
        QTest::newRow("premium time used up: upgrade, then a plan")
            << FlowSetup([](auto& s, auto& screen) {
                   s.group = flowGroup(false, 0);
                   s.user = flowUser("free", 0);
                   screen.dialogs->answers["premiumTimeUsedUp"] = {"upgrade"};
                   screen.dialogs->answers["UpgradePlanDialog"] = {QVariantMap{{"plan", QVariantMap{{"name", "Premium"}}}}};
               })
            << true << "en"
            << flowStart()
                   + QStringList{"dialog:premiumTimeUsedUp", "dialog:UpgradePlanDialog",
                                 flowNotice("neutral", 4000, "正在升级到 Premium..."), "setIndex:2"};
        // With no answer scripted the dialog returns no choice, which must count as a cancel
        // rather than fall into one of the button branches.
        QTest::newRow("premium time used up: closed by a click outside")
            << FlowSetup([](auto& s, auto&) {
                   s.group = flowGroup(false, 0);
                   s.user = flowUser("free", 0);
               })
            << true << "en" << flowStart() + QStringList{"dialog:premiumTimeUsedUp"};
        QTest::newRow("premium server with time left goes on to the permission check")
            << FlowSetup([](auto& s, auto&) { flowCheckedInFreeUser(s); }) << true << "en"
            << flowStart() + flowHandOver("premium");
        // The counterpart of the premium check-in on a non-premium server, with the same 600
        // seconds, pause and second pass. The final hand-over carries "free" because the flag
        // follows the server.
        QTest::newRow("daily check-in succeeds: re-run")
            << FlowSetup([](auto& s, auto& screen) {
                   s.user = flowUser("free", 0);
                   flowGrantOnCheckin(s);
                   screen.dialogs->answers["checkinRequired"] = {"checkin"};
               })
            << false << "zh"
            << flowStart()
                   + QStringList{"dialog:checkinRequired", "checkin", flowNotice("green", 4000, "签到成功！获得 10 分钟"), "wait:500"}
                   + flowStart() + flowHandOver();
        // The answer reports success, so the status has to be looked at as well:
        // "already_checked_in" gives the orange notice without a pause or re-run. Re-running would
        // ask again, since nothing was granted. The backend's message "done" is not shown.
        QTest::newRow("daily check-in already made")
            << FlowSetup([](auto& s, auto& screen) {
                   s.user = flowUser("free", 0);
                   s.checkins = {flowCheckin(true, "already_checked_in", 0, "done")};
                   screen.dialogs->answers["checkinRequired"] = {"checkin"};
               })
            << false << "en"
            << flowStart() + QStringList{"dialog:checkinRequired", "checkin", flowNotice("orange", 4000, "Already checked in today")};
        QTest::newRow("daily check-in fails")
            << FlowSetup([](auto& s, auto& screen) {
                   s.user = flowUser("free", 0);
                   screen.dialogs->answers["checkinRequired"] = {"checkin"};
               })
            << false << "en" << flowStart() + QStringList{"dialog:checkinRequired", "checkin", flowNotice("red", 4000, "Check-in failed")};

        // the plan and time check
        QTest::newRow("no current user: hand-over")
            << FlowSetup([](auto& s, auto&) { s.group = flowGroup(false, 3600); }) << true << "en"
            << flowStart() + flowHandOver("premium");
        // Neither the premium nor the free flag holds for this user. The permission entry comes
        // first in the log, which places the plan check after the permission check, unlike the
        // check-in rules.
        QTest::newRow("plan without an active subscription: upgrade dialog")
            << FlowSetup([](auto& s, auto&) {
                   s.group = flowGroup(false, 3600);
                   s.freeUser = false;
                   s.user = flowUser("vip", 0);
               })
            << false << "en" << flowStart() + QStringList{"permissions:session-token:free", "dialog:UpgradePlanDialog"};
        // The plan dialog can answer with a string as well as with a map. A string must end the
        // flow quietly, without a notice or a change of tab.
        QTest::newRow("upgrade dialog: say later")
            << FlowSetup([](auto& s, auto& screen) {
                   s.group = flowGroup(false, 3600);
                   s.freeUser = false;
                   s.user = flowUser("vip", 0);
                   screen.dialogs->answers["UpgradePlanDialog"] = {"say_later"};
               })
            << false << "en" << flowStart() + QStringList{"permissions:session-token:free", "dialog:UpgradePlanDialog"};
        // With 0 seconds left on a premium server the plan decides the dialog: "basic" gets the
        // upgrade dialog, while "free" gets TimeLimitReachedDialog in the rows below.
        QTest::newRow("out of time on a premium server, basic plan: upgrade dialog")
            << FlowSetup([](auto& s, auto&) {
                   s.group = flowGroup(false, 3600);
                   s.user = flowUser("basic", 0);
               })
            << true << "en" << flowStart() + QStringList{"permissions:session-token:premium", "dialog:UpgradePlanDialog"};
        // The same lack of time does not matter on a non-premium server: free time is only held
        // against premium ones.
        QTest::newRow("out of time on a free server: hand-over")
            << FlowSetup([](auto& s, auto&) {
                   s.group = flowGroup(false, 3600);
                   s.user = flowUser("free", 0);
               })
            << false << "en" << flowStart() + flowHandOver();
        // Unlike the other check-ins made by the flow, this one is followed by neither a 500 ms
        // pause nor a second pass. The permission check has already been passed, so the flow goes
        // straight to clearError and connect.
        QTest::newRow("time-limit dialog: check in, then connect at once")
            << FlowSetup([](auto& s, auto& screen) {
                   s.group = flowGroup(false, 3600);
                   s.user = flowUser("free", 0);
                   s.checkins = {flowCheckin(true)};
                   // Changes the existing user object instead of putting a new one in place, so
                   // code that already holds the shared pointer sees the new 600 seconds too.
                   s.afterCheckin = [&s] { s.user->freeTimeRemaining = 600; };
                   screen.dialogs->answers["TimeLimitReachedDialog"] = {"checkin"};
               })
            << true << "en"
            << flowStart()
                   + QStringList{"permissions:session-token:premium", "dialog:TimeLimitReachedDialog", "checkin",
                                 flowNotice("green", 4000, "签到成功！您获得了10分钟的免费时间。"), "clearError", "connect:7"};
        // With no result scripted the log ends at "checkin". The red notice that the check-in
        // required and premium check-in dialogs lead to is deliberately not expected on this path.
        QTest::newRow("time-limit dialog: a failed check-in shows nothing")
            << FlowSetup([](auto& s, auto& screen) {
                   s.group = flowGroup(false, 3600);
                   s.user = flowUser("free", 0);
                   screen.dialogs->answers["TimeLimitReachedDialog"] = {"checkin"};
               })
            << true << "en"
            << flowStart() + QStringList{"permissions:session-token:premium", "dialog:TimeLimitReachedDialog", "checkin"};
        QTest::newRow("time-limit dialog: tomorrow")
            << FlowSetup([](auto& s, auto& screen) {
                   s.group = flowGroup(false, 3600);
                   s.user = flowUser("free", 0);
                   screen.dialogs->answers["TimeLimitReachedDialog"] = {"tomorrow"};
               })
            << true << "en" << flowStart() + QStringList{"permissions:session-token:premium", "dialog:TimeLimitReachedDialog"};
        // The upgrade answer joins the same plan dialog and notice as on the used-up path, though
        // here the permission check has already run.
        QTest::newRow("time-limit dialog: upgrade, then a plan opens the plans tab")
            << FlowSetup([](auto& s, auto& screen) {
                   s.group = flowGroup(false, 3600);
                   s.user = flowUser("free", 0);
                   screen.dialogs->answers["TimeLimitReachedDialog"] = {"upgrade"};
                   screen.dialogs->answers["UpgradePlanDialog"] = {QVariantMap{{"plan", QVariantMap{{"name", "Gold"}}}}};
               })
            << true << "en"
            << flowStart()
                   + QStringList{"permissions:session-token:premium", "dialog:TimeLimitReachedDialog", "dialog:UpgradePlanDialog",
                                 flowNotice("neutral", 4000, "正在升级到 Gold..."), "setIndex:2"};

        // the view goes away during a wait: nothing happens afterwards
        QTest::newRow("view ends during the administrator dialog")
            << FlowSetup([](auto& s, auto& screen) {
                   // The restart answer is scripted although it must have no effect. Without it
                   // the row would also pass if the flow ignored the view's end, because there
                   // would be nothing to act on.
                   s.administrator = false;
                   screen.dialogs->answers["fullVpnMode"] = {"restart"};
                   screen.script->endViewAt = "dialog:fullVpnMode";
               })
            << false << "en" << QStringList{"select:7", "admin", "dialog:fullVpnMode"};
        // The view ends at checkUserGroup, yet wait:5000 is still expected: the bound is started
        // together with the check, not after it. What must be missing is the permission check.
        QTest::newRow("view ends during the group refresh")
            << FlowSetup([premiumUser](auto& s, auto& screen) {
                   premiumUser(s);
                   screen.script->endViewAt = "checkUserGroup";
               })
            << false << "en" << flowStart();
        // The dialog does answer "checkin", but the flow has to test whether the view is still
        // there before using the answer, so no check-in is made on the account.
        QTest::newRow("view ends during the check-in dialog")
            << FlowSetup([](auto& s, auto& screen) {
                   s.user = flowUser("free", 0);
                   screen.dialogs->answers["checkinRequired"] = {"checkin"};
                   screen.script->endViewAt = "dialog:checkinRequired";
               })
            << false << "en" << flowStart() + QStringList{"dialog:checkinRequired"};
        // The check-in and its notice have already happened and stay in the log. The end of the
        // view only prevents the second pass, which would otherwise start with "select:7" again.
        QTest::newRow("view ends during the 500 ms pause")
            << FlowSetup([](auto& s, auto& screen) {
                   s.user = flowUser("free", 0);
                   flowGrantOnCheckin(s);
                   screen.dialogs->answers["checkinRequired"] = {"checkin"};
                   screen.script->endViewAt = "wait:500";
               })
            << false << "en"
            << flowStart()
                   + QStringList{"dialog:checkinRequired", "checkin", flowNotice("green", 4000, "Check-in successful! +10 min"),
                                 "wait:500"};
        QTest::newRow("view ends during the permission check")
            << FlowSetup([premiumUser](auto& s, auto& screen) {
                   premiumUser(s);
                   s.permissions = {QString("session_expired")};
                   // The text must match the log entry in full, token and flag included. If the
                   // form of that entry changes, this has to change with it, or the view never
                   // ends and the row sees the signed-out dialog.
                   screen.script->endViewAt = "permissions:session-token:free";
               })
            << false << "en" << flowStart() + QStringList{"permissions:session-token:free"};
        // Without the view's end this setup logs out, as the session expired row shows. The
        // difference between the two rows is the check made after the dialog closes.
        QTest::newRow("view ends during the signed-out dialog: no logout")
            << FlowSetup([premiumUser](auto& s, auto& screen) {
                   premiumUser(s);
                   s.permissions = {QString("session_expired")};
                   screen.script->endViewAt = "dialog:signedOut";
               })
            << false << "en" << flowStart() + QStringList{"permissions:session-token:free", "dialog:signedOut"};
        QTest::newRow("view ends during the time-limit dialog")
            << FlowSetup([](auto& s, auto& screen) {
                   s.group = flowGroup(false, 3600);
                   s.user = flowUser("free", 0);
                   screen.dialogs->answers["TimeLimitReachedDialog"] = {"checkin"};
                   screen.script->endViewAt = "dialog:TimeLimitReachedDialog";
               })
            << true << "en" << flowStart() + QStringList{"permissions:session-token:premium", "dialog:TimeLimitReachedDialog"};
    }

    void theFlowRunsItsStepsInOrder()
    {
        QFETCH(FlowSetup, setup);
        QFETCH(bool, premiumServer);
        QFETCH(QString, language);
        ConsoleCapture console(false);
        // The whole log is compared as one list, so a failing row points at the first entry that
        // differs.
        const QStringList log = run(setup, premiumServer, language);
        QTEST(log, "expected");
    }

    // The dialog shows the backend's figures wherever the permission check found the refusal.
    void theDeviceLimitDialogShowsTheAnswersFigures_data()
    {
        QTest::addColumn<QString>("answer");
        // A list of fields without the outer braces, so the same text can be put at the top level
        // or inside a data object. Both rows must then give the same dialog.
        const QString figures = R"("can_connect":false,"current_devices":3,"max_devices":2,)"
                                R"("connected_devices":[{"device_name":"Office PC","email":"a@example.com"}])";
        QTest::newRow("at the top level") << R"({"success":true,"statusCode":200,)" + figures + "}";
        QTest::newRow("under data") << R"({"success":true,"statusCode":200,"data":{)" + figures + "}}";
    }
    void theDeviceLimitDialogShowsTheAnswersFigures()
    {
        QFETCH(QString, answer);
        ConsoleCapture console(false);
        ScriptedScreen screen;
        auto services = std::make_shared<FakeConnectionFlowServices>(screen.script);
        services->premiumUser = true;
        services->freeUser = false;
        services->user = flowUser("premium", 0);
        services->permissions = {"device_limit_exceeded:" + answer};
        // Runs the flow here rather than through run, which returns only the log, because the
        // request the dialog received is needed afterwards. The release and event delivery follow
        // the same order as there.
        runTask(ConnectionFlow::connect({screen.context(), services, {}}, Server{.id = "7", .name = "Node 7"}));
        LoopWaits::postedEventsDelivered();
        services->groupRelease.complete();
        LoopWaits::postedEventsDelivered();
        // Checked before first() is called below, since taking the first element of an empty list
        // is not allowed.
        QCOMPARE(screen.dialogs->requests.size(), 1);
        // Follows the figures the whole way: the response stored in the dialog request is read
        // back by the model and turned into the texts shown.
        const QVariantMap shown = DeviceLimitDialogModel::present(
            DeviceLimitDialogModel::readResponse(screen.dialogs->requests.first().properties.value("response").toMap()), false);
        QCOMPARE(shown.value("counts").toString(), QString("3 / 2"));
        // Two devices allowed minus three connected gives -1, and the text shows it as it is
        // instead of stopping at 0.
        QCOMPARE(shown.value("slots").toString(), QString("Available slots: -1"));
        const QVariantList devices = shown.value("devices").toList();
        QCOMPARE(devices.size(), 1);
        QCOMPARE(devices.first().toMap().value("name").toString(), QString("Office PC"));
    }

    // What the console says of the group refresh and the premium check.
    void theConsoleTellsTheGroupRefreshAndThePremiumCheck()
    {
        ConsoleCapture console(false);
        // The returned log is not needed, only what was printed during the run. The hanging group
        // check brings out the timeout line, and the premium flag brings out the three lines after
        // it.
        run(
            [](auto& s, auto&) {
                s.premiumUser = true;
                s.groupCheck = FakeConnectionFlowServices::GroupCheck::hangs;
            },
            false);
        QVERIFY(console.contains("ConnectionFlow: checkUserGroup timed out, proceeding with cached data"));
        QVERIFY(console.contains("[ConnectionFlow] === PREMIUM CHECK ==="));
        QVERIFY(console.contains("[ConnectionFlow] Premium user - bypassing all time checks"));
        QVERIFY(console.contains("[ConnectionFlow] Premium user detected - proceeding to connect without time checks"));
    }

    // The gate's alert dialogs, their buttons, the one Enter presses and whether a click outside
    // closes them (Esc closes each without a choice, the flow's Cancel); the check-in's time is
    // the 60 minutes the check-in grants.
    void theAlertDialogsCarryTheirTextsAndButtons_data()
    {
        using ConnectionFlowTexts::Alert;
        // The enum is carried as an int so that it needs no meta-type declaration of its own; the
        // test casts it back before asking for the alert.
        QTest::addColumn<int>("alert");
        QTest::addColumn<bool>("chinese");
        QTest::addColumn<QString>("title");
        // Each button is written as "text=result". The text may change with the language, but the
        // result is what the flow compares, so it is the same in both languages.
        QTest::addColumn<QStringList>("buttons");
        QTest::addColumn<QString>("defaultResult");
        QTest::addColumn<bool>("dismissible");
        QTest::addColumn<QString>("grant");
        QTest::newRow("D1") << int(Alert::fullVpnMode) << false << "Full VPN Mode Required"
                            << QStringList{"Cancel=cancel", "Enable Full VPN (Restart as Admin)=restart"} << "restart" << false << "";
        QTest::newRow("D2 zh") << int(Alert::premiumCheckin) << true << "签到获取付费服务器时间"
                               << QStringList{"选择免费服务器=free_server", "签到=checkin"} << "checkin" << false << "60分钟";
        // A click outside closes this alert, while the check-in and full VPN alerts demand a
        // choice or Esc.
        QTest::newRow("D3") << int(Alert::premiumTimeUsedUp) << false << "Premium Server Time Expired"
                            << QStringList{"Cancel=cancel", "Select Free Server=free_server", "Upgrade=upgrade"} << "upgrade" << true
                            << "60-minute";
        QTest::newRow("D3 zh") << int(Alert::premiumTimeUsedUp) << true << "付费服务器时间已用完"
                               << QStringList{"取消=cancel", "选择免费服务器=free_server", "升级会员=upgrade"} << "upgrade" << true
                               << "60分钟";
        QTest::newRow("D4") << int(Alert::checkinRequired) << false << "Check-in Required"
                            << QStringList{"Cancel=cancel", "Check In=checkin"} << "checkin" << false << "60 minutes";
        QTest::newRow("D4 zh") << int(Alert::checkinRequired) << true << "需要签到" << QStringList{"取消=cancel", "签到=checkin"}
                               << "checkin" << false << "60分钟";
        QTest::newRow("D5") << int(Alert::signedOut) << false << "Signed out" << QStringList{"OK=ok"} << "ok" << true << "";
    }

    void theAlertDialogsCarryTheirTextsAndButtons()
    {
        QFETCH(int, alert);
        QFETCH(bool, chinese);
        QFETCH(QString, grant);
        const DialogRequest request = ConnectionFlowTexts::alert(ConnectionFlowTexts::Alert(alert), chinese);
        QCOMPARE(request.view, QString("ConnectionFlowDialog"));
        QTEST(request.properties.value("title").toString(), "title");
        QStringList buttons;
        // Turns the buttons into the column's form in the order they are given, so a changed order
        // fails as well as a changed text or result.
        for (const QVariant& button : request.properties.value("buttons").toList())
            buttons.append(button.toMap().value("text").toString() + "=" + button.toMap().value("result").toString());
        QTEST(buttons, "buttons");
        QTEST(request.properties.value("defaultResult").toString(), "defaultResult");
        // Not a column, because it must hold for every alert, including those that a click outside
        // does not close.
        QVERIFY(request.properties.value("closesOnEscape").toBool());
        QTEST(request.dismissible, "dismissible");
        const QString message = request.properties.value("message").toString();
        QVERIFY(!message.isEmpty());
        QVERIFY2(message.contains(grant), qPrintable(message));
        // Keeps the grant worded in minutes: a text naming an hour would fail here even if it also
        // contained the expected minutes.
        QVERIFY2(!message.contains("1 hour") && !message.contains("1小时"), qPrintable(message));
    }
};

// The class uses Q_OBJECT inside a .cpp file, so the code moc generates for it is included below,
// after the class definition it depends on.
QV_REGISTER_TEST(ConnectionFlowTest)
#include "ConnectionFlowTest.moc"
