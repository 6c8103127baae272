/*
 * Decides, step by step, whether a request to connect may reach the VPN controller, and asks or
 * tells the user when it may not. connect() runs the steps in order; the rule steps answer stop or
 * goOn, and a stop means that the step has already dealt with the user. A successful check-in in a
 * rule starts connect() again from the top, so the state is refreshed and judged afresh. All steps
 * share the services object, and since it can change during any wait, they read it again rather
 * than pass values on. _handOver is the single place where the controller is asked to connect.
 */
#include "ui/connection/ConnectionFlow.h"

#include "base/Async.h"
#include "base/Console.h"
#include "models/DeviceLimitResponse.h"
#include "ui/connection/ConnectionFlowTexts.h"


using namespace ConnectionFlowTexts;

namespace {

// The permission check's code carries a JSON object straight after this prefix.
const QString deviceLimitPrefix = QStringLiteral("device_limit_exceeded:");

void connectionFlowLog(const QString& line)
{
    Console::print(QString::fromLatin1(ConnectionFlow::tag) + line);
}

QString connectionFlowYesNo(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

// Owns its share of the services, because it can outlive the connect call that started it when the
// time bound strikes first. Exceptions go into the completer, where the waiting side receives
// them.
QCoro::Task<> connectionFlowSettleGroup(std::shared_ptr<ConnectionFlowServices> services, Async::Completer<bool> done)
{
    try {
        co_await services->checkUserGroup();
        done.complete(true);
    } catch (...) {
        done.fail(std::current_exception());
    }
}

// The other runner in the race: it settles the same completer with false when the time is up.
QCoro::Task<> connectionFlowBound(std::shared_ptr<ScreenTimer> timer, Millis bound, Async::Completer<bool> done)
{
    co_await timer->wait(bound);
    done.complete(false);
}

// Expects a code that starts with the prefix and reads what follows it. Text that is not a JSON
// object gives nothing, and the caller then shows a plain notice instead of the dialog.
std::optional<DeviceLimitResponse> connectionFlowDeviceLimit(const QString& code)
{
    const std::optional<Json> json = JsonUtil::parse(code.mid(deviceLimitPrefix.size()).toUtf8());
    if (!json || !json->is_object())
        return std::nullopt;
    return DeviceLimitResponse::fromJson(DeviceLimitResponse::fieldsOf(*json));
}

} // namespace

QCoro::Task<> ConnectionFlow::connect(Context context, Server server)
{
    // The reference stays valid across the waits because context is a by-value parameter, kept in
    // the coroutine's frame along with its shared pointer.
    ConnectionFlowServices& services = *context.services;
    if (services.inCooldown()) {
        context.screen.notify(cooldownNotice(context.screen.chinese()), NoticeKind::warning);
        co_return;
    }
    // Must come before the permission and time checks, which ask the services for the selected
    // server. The choice stays in place even if a later step stops the flow.
    services.selectServer(server);

    if (!services.isRunningAsAdministrator()) {
        co_await _administratorRights(context);
        co_return;
    }

    // False only when the view has gone; a late or failed refresh still goes on with the data at
    // hand.
    if (!co_await _refreshGroup(context))
        co_return;

    // Read after the refresh so that a plan changed on the backend counts, if the refresh ended in
    // time.
    const bool premium = services.isPremiumUser();
    const bool chinese = context.screen.chinese();
    const std::shared_ptr<User> user = services.currentUser();
    const std::optional<UserGroupResponse> group = services.userGroup();
    connectionFlowLog(QStringLiteral("=== PREMIUM CHECK ==="));
    connectionFlowLog(QStringLiteral("subscriptionPlan: ") + (user ? user->subscriptionPlan : QStringLiteral("none")));
    connectionFlowLog(QStringLiteral("userGroup: ") + (group ? group->userGroup : QStringLiteral("none")));
    connectionFlowLog(QStringLiteral("UserGroupProvider.isPremiumUser: ") + connectionFlowYesNo(premium));
    connectionFlowLog(QStringLiteral("User.isPremiumUser: ") + connectionFlowYesNo(user && user->isPremiumUser()));

    // Premium skips the two check-in rules only; the permission check below applies to everyone.
    if (premium) {
        connectionFlowLog(QStringLiteral("Premium user - bypassing all time checks"));
        connectionFlowLog(QStringLiteral("Premium user - skipping check-in dialog"));
    } else {
        if (co_await _premiumServerRule(context, server, chinese) == Next::stop)
            co_return;
        if (co_await _dailyCheckinRule(context, server, chinese) == Next::stop)
            co_return;
    }

    if (co_await _permissionCheck(context, server) == Next::stop)
        co_return;
    co_await _planAndTimeCheck(context, server);
}

QCoro::Task<> ConnectionFlow::_administratorRights(Context context)
{
    const QVariant choice = co_await context.screen.dialogs->open(alert(Alert::fullVpnMode, context.screen.chinese()));
    // Closing the dialog or any other choice ends the flow without connecting.
    if (choice.toString() != QLatin1String("restart") || !context.screen.isAlive())
        co_return;
    const bool restarted = co_await context.services->restartElevated();
    if (!context.screen.isAlive())
        co_return;
    // This process ends only once the elevated restart is reported as done; otherwise it keeps
    // running and says so.
    if (restarted) {
        co_await context.services->endProcess(0);
        co_return;
    }
    context.screen.notify(restartFailedNotice(context.screen.chinese()), NoticeKind::failure,
                          context.timings.restartNoticeDuration);
}

QCoro::Task<bool> ConnectionFlow::_refreshGroup(Context context)
{
    // The group check needs the current token, so it is set before the check starts.
    context.services->setAuthToken(context.services->token());
    Async::Completer<bool> settled;
    // The check keeps running past the bound and updates the state when it ends.
    Async::fireAndForget(connectionFlowSettleGroup(context.services, settled));
    Async::fireAndForget(connectionFlowBound(context.screen.timer, context.timings.groupRefreshBound, settled));
    try {
        // Ends with whichever comes first: true from the check, false from the timer, or the
        // check's exception. With the default bound, a check that needs 7 s is passed over after 5
        // s.
        const std::optional<bool> inTime = co_await settled.wait();
        if (!inTime.value_or(false))
            Console::print(QStringLiteral("ConnectionFlow: checkUserGroup timed out, proceeding with cached data"));
    } catch (const std::exception& error) {
        Console::print(QStringLiteral("ConnectionFlow: checkUserGroup failed: ") + QString::fromUtf8(error.what())
                       + QStringLiteral(", proceeding with cached data"));
    } catch (...) {
        Console::print(QStringLiteral("ConnectionFlow: checkUserGroup failed: unknown error, proceeding with cached data"));
    }
    co_return context.screen.isAlive();
}

// Concerns only free users on a premium server: first the check-in of the day, then the time left.
// For example, a group with no check-in due and 0 remaining gets the "used up" dialog, while one
// with 600 goes on.
QCoro::Task<ConnectionFlow::Next> ConnectionFlow::_premiumServerRule(Context context, Server server, bool chinese)
{
    ConnectionFlowServices& services = *context.services;
    if (!server.isPremium || !services.isFreeUser())
        co_return Next::goOn;
    const std::optional<UserGroupResponse> group = services.userGroup();
    connectionFlowLog(QStringLiteral("Premium server selected, daily time remaining: ")
                      + QString::number(group ? group->dailyTimeRemaining : 0));
    // An unknown group counts as one that still has to check in, so dailyTimeRemaining is read
    // below only from a group that exists.
    if (!group || group->needsCheckin) {
        const QVariant choice = co_await context.screen.dialogs->open(alert(Alert::premiumCheckin, chinese));
        if (!context.screen.isAlive())
            co_return Next::stop;
        if (choice.toString() == QLatin1String("checkin")) {
            co_await _checkInAndRerun(context, server, chinese, false);
        } else if (choice.toString() == QLatin1String("free_server")) {
            services.setNavigationIndex(serverListTab);
        }
        // Stops even after a successful check-in: the re-run has by then gone through the whole
        // flow, and going on would connect a second time.
        co_return Next::stop;
    }
    if (group->dailyTimeRemaining <= 0) {
        const QVariant choice = co_await context.screen.dialogs->open(alert(Alert::premiumTimeUsedUp, chinese));
        // The dialog's own buttons act whether or not the view is still shown.
        if (choice.toString() == QLatin1String("free_server"))
            services.setNavigationIndex(serverListTab);
        else if (choice.toString() == QLatin1String("upgrade"))
            Async::fireAndForget(_upgradePlanDialog(context));
        co_return Next::stop;
    }
    co_return Next::goOn;
}

// Applies to any non-premium user and any server. As in the premium-server rule, a missing group
// asks for the check-in, and the answer is stop even when the re-run has connected.
QCoro::Task<ConnectionFlow::Next> ConnectionFlow::_dailyCheckinRule(Context context, Server server, bool chinese)
{
    const std::optional<UserGroupResponse> group = context.services->userGroup();
    if (group && !group->needsCheckin)
        co_return Next::goOn;
    const QVariant choice = co_await context.screen.dialogs->open(alert(Alert::checkinRequired, chinese));
    if (choice.toString() == QLatin1String("checkin") && context.screen.isAlive())
        co_await _checkInAndRerun(context, server, chinese, true);
    co_return Next::stop;
}

// tellAlreadyCheckedIn separates the two callers: the daily rule passes true and gets a warning
// for a repeated check-in, the premium-server rule passes false and such an answer falls through
// to the failure notice with the backend's message.
QCoro::Task<> ConnectionFlow::_checkInAndRerun(Context context, Server server, bool chinese, bool tellAlreadyCheckedIn)
{
    const std::optional<CheckinResponse> answer = co_await context.services->performDailyCheckin();
    if (!context.screen.isAlive())
        co_return;
    if (answer && answer->isCheckinSuccessful()) {
        context.screen.notify(checkinSucceededNotice(chinese, answer->timeGrantedInMinutes()), NoticeKind::success);
        co_await _pauseAndRerun(context, server);
    } else if (answer && tellAlreadyCheckedIn && answer->isAlreadyCheckedIn()) {
        context.screen.notify(alreadyCheckedInNotice(chinese), NoticeKind::warning);
    } else {
        context.screen.notify(answer && !answer->message.isEmpty() ? answer->message : checkinFailedNotice(chinese),
                              NoticeKind::failure);
    }
}

// Calls connect() from within connect(), so the outer call completes only after the inner one. The
// view is tested after the pause because it may close during it.
QCoro::Task<> ConnectionFlow::_pauseAndRerun(Context context, Server server)
{
    co_await context.screen.timer->wait(context.timings.rerunPause);
    if (context.screen.isAlive())
        co_await connect(context, server);
}

QCoro::Task<ConnectionFlow::Next> ConnectionFlow::_permissionCheck(Context context, Server server)
{
    ConnectionFlowServices& services = *context.services;
    const std::optional<Server> selected = services.selectedServer();
    // Without a session there is no token to show: the check then runs without one.
    const std::optional<QString> code = co_await services.checkUserPermissions(services.token(), selected && selected->isPremium);
    if (!context.screen.isAlive())
        co_return Next::stop;
    // Only these codes stop the flow. No code at all, or one not listed here, counts as permission
    // to go on, so a new blocking code must be added both here and in _actOnPermission.
    const bool known = code
        && (*code == QLatin1String("session_expired") || *code == QLatin1String("check_in_required")
            || *code == QLatin1String("time_limit_exceeded") || code->startsWith(deviceLimitPrefix));
    if (!known)
        co_return Next::goOn;
    co_await _actOnPermission(context, server, *code);
    co_return Next::stop;
}

QCoro::Task<> ConnectionFlow::_actOnPermission(Context context, Server server, QString code)
{
    ConnectionFlowServices& services = *context.services;
    const bool chinese = context.screen.chinese();
    if (code == QLatin1String("session_expired")) {
        co_await context.screen.dialogs->open(alert(Alert::signedOut, chinese));
        if (context.screen.isAlive())
            co_await services.logout();
    } else if (code == QLatin1String("check_in_required")) {
        const QVariant checkedIn = co_await context.screen.dialogs->open(checkinDialog());
        // A dialog dismissed without a result converts to false, so only a confirmed check-in
        // starts the flow again.
        if (context.screen.isAlive() && checkedIn.toBool())
            co_await _pauseAndRerun(context, server);
    } else if (code == QLatin1String("time_limit_exceeded")) {
        context.screen.notify(timeLimitExceededNotice(chinese), NoticeKind::warning, context.timings.timeLimitNoticeDuration);
    } else if (const std::optional<DeviceLimitResponse> response = connectionFlowDeviceLimit(code)) {
        co_await context.screen.dialogs->open(deviceLimitDialog(*response));
    } else if (context.screen.isAlive()) {
        context.screen.notify(deviceLimitNotice(chinese), NoticeKind::warning);
    }
}

// The last gate, and its order decides: premium connects at once, a paid plan without an active
// subscription is offered an upgrade, and only then does the remaining time count.
QCoro::Task<> ConnectionFlow::_planAndTimeCheck(Context context, Server server)
{
    ConnectionFlowServices& services = *context.services;
    const std::shared_ptr<User> user = services.currentUser();
    const bool premium = services.isPremiumUser();
    connectionFlowLog(QStringLiteral("User subscriptionPlan: ") + (user ? user->subscriptionPlan : QStringLiteral("none"))
                      + QStringLiteral(", isPremiumUser: ") + connectionFlowYesNo(premium));
    if (premium) {
        connectionFlowLog(QStringLiteral("Premium user detected - proceeding to connect without time checks"));
        co_await _handOver(context, server);
        co_return;
    }
    if (user && !user->isFreeUser() && !user->hasActiveSubscription()) {
        Async::fireAndForget(_upgradePlanDialog(context));
        co_return;
    }
    const qint64 remaining = user ? user->remainingDailyTimeSeconds() : 0;
    const std::optional<Server> selected = services.selectedServer();
    // Time matters only on a premium server. With 0 left, a normal server still connects, while a
    // premium one goes on to the plan tests below; a remaining value of -1 passes like a positive
    // one.
    if (!user || remaining > 0 || remaining == -1 || !selected || !selected->isPremium) {
        co_await _handOver(context, server);
        co_return;
    }
    if (user->isBasicUser()) {
        Async::fireAndForget(_upgradePlanDialog(context));
        co_return;
    }
    // Both tests must hold for the time-limit dialog; a user who fails either of them is handed
    // over below.
    if (user->isFreeUser() && user->subscriptionPlan.toLower() == QLatin1String("free")) {
        co_await _showTimeLimitDialog(context, server, user->canCheckInToday());
        co_return;
    }
    co_await _handOver(context, server);
}

QCoro::Task<> ConnectionFlow::_handOver(Context context, Server server)
{
    // Removes an earlier error first, so that one seen afterwards belongs to this attempt.
    context.services->clearError();
    co_await context.services->connect(server);
}

QCoro::Task<> ConnectionFlow::_showTimeLimitDialog(Context context, Server server, bool canCheckIn)
{
    const QVariant choice = co_await context.screen.dialogs->open(timeLimitDialog(canCheckIn));
    // The dialog closed itself with the choice; each action goes on only while the view is shown.
    if (!context.screen.isAlive())
        co_return;
    if (choice.toString() == QLatin1String("checkin"))
        co_await _timeLimitCheckin(context, server);
    else if (choice.toString() == QLatin1String("upgrade"))
        Async::fireAndForget(_upgradePlanDialog(context));
}

// Unlike _checkInAndRerun, this goes straight to the hand-over without a new pass through the
// flow. The user is read again after the check-in, and only a remaining time above 0 connects;
// here -1 does not.
QCoro::Task<> ConnectionFlow::_timeLimitCheckin(Context context, Server server)
{
    const std::optional<CheckinResponse> answer = co_await context.services->performDailyCheckin();
    if (!context.screen.isAlive() || !answer || !answer->isCheckinSuccessful())
        co_return;
    context.screen.notify(timeLimitCheckinNotice(answer->timeGrantedInMinutes()), NoticeKind::success);
    const std::shared_ptr<User> user = context.services->currentUser();
    if (user && user->remainingDailyTimeSeconds() > 0)
        co_await _handOver(context, server);
}

// Runs detached, so it holds its own copy of the context. The choice is expected as a map with a
// "plan" map inside that has a "name"; any result without "plan" converts to a map lacking that
// key and ends quietly.
QCoro::Task<> ConnectionFlow::_upgradePlanDialog(Context context)
{
    const QVariant choice = co_await context.screen.dialogs->open(upgradePlanDialog());
    const QVariantMap chosen = choice.toMap();
    if (!chosen.contains(QStringLiteral("plan")))
        co_return; // "Say Later"
    context.screen.notify(upgradingNotice(chosen.value(QStringLiteral("plan")).toMap().value(QStringLiteral("name")).toString()),
                          NoticeKind::neutral);
    // The notice announces an upgrade: the plans tab is where it happens.
    context.services->setNavigationIndex(plansTab);
}
