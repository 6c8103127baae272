/*
 * Feeds the user dashboard from the user-group provider's current user: user flattens it into a
 * map, and the provider's changed signal is passed on as userChanged so the view reads the map
 * again. With an app state set, a load or check-in hands the provider the sign-in token before it
 * awaits the requests. The provider comes from the seams when set there, otherwise from the app
 * state, so a change of either must go through _watch to reconnect the signals.
 */
#include "ui/account/UserDashboardController.h"

#include "base/Async.h"
#include "base/Console.h"
#include "models/User.h"
#include "providers/account/AuthProvider.h"
#include "providers/account/UserGroupProvider.h"
#include "ui/display/AccountCardRules.h"
#include "ui/display/UsageCardFormat.h"
#include "ui/l10n/AppLocalizations.h"

UserDashboardController::UserDashboardController(QObject* parent) : QObject(parent) {}

void UserDashboardController::setSeams(Seams seams)
{
    _seams = std::move(seams);
    _watch();
}

void UserDashboardController::setAppState(QuorviaAppState* state)
{
    if (_appState == state)
        return;
    _appState = state;
    _watch();
    emit appStateChanged();
}

// Both old connections are dropped before new ones are made, so a second call leaves no duplicate
// and no signal from the former source. The closing userChanged makes the view read the new source
// at once.
void UserDashboardController::_watch()
{
    disconnect(_watching);
    if (UserGroupProvider* group = _userGroup())
        _watching = connect(group, &UserGroupProvider::changed, this, &UserDashboardController::userChanged);
    // The cards carry texts in the UI language, so a language switch redraws them.
    disconnect(_watchingLanguage);
    if (_appState)
        _watchingLanguage = connect(_appState, &QuorviaAppState::frameChanged, this, &UserDashboardController::userChanged);
    emit userChanged();
}

ScreenContext UserDashboardController::_context()
{
    if (_seams.context)
        return _seams.context(this);
    return ScreenContext::forView(this, _appState);
}

bool UserDashboardController::_chinese() const
{
    if (_seams.context)
        return _seams.context(const_cast<UserDashboardController*>(this)).chinese();
    // pick serves as a probe: it is offered "en" and "zh", and getting "zh" back means the UI is
    // Chinese. Without an app state the answer is false, so texts are English.
    return _appState && AppLocalizations::pick(_appState->appLocalizations(), "en", "zh") == QLatin1String("zh");
}

UserGroupProvider* UserDashboardController::_userGroup() const
{
    if (_seams.userGroup)
        return _seams.userGroup;
    return _appState ? _appState->userGroupProvider() : nullptr;
}

QVariantMap UserDashboardController::user() const
{
    UserGroupProvider* group = _userGroup();
    const std::shared_ptr<User> user = group ? group->currentUser() : nullptr;
    if (!user)
        return {};
    return {{"name", user->name},
            {"email", user->email},
            {"userGroup", user->userGroup},
            {"isPremium", user->isPremiumUser()},
            {"showsCheckin", UsageCardFormat::showsCheckinCard(user->isFreeUser(), user->subscriptionPlan)},
            {"canCheckIn", user->canCheckInToday()},
            // Formatted here from the stored calendar day: a date handed to the view would be
            // shifted into the view's time zone and could show the day before or after.
            {"lastCheckinText",
             user->lastCheckinDate ? AccountCardRules::checkinDate(*user->lastCheckinDate, _chinese()) : QString()},
            {"checkinStreak", user->checkinStreak},
            {"dailyTimeLimit", user->dailyTimeLimit},
            {"dailyTimeUsed", user->dailyTimeUsed},
            {"freeTimeRemaining", user->freeTimeRemaining},
            {"monthlyDataUsed", user->monthlyDataUsed},
            {"monthlyDataLimit", user->monthlyDataLimit},
            {"speedThrottled", user->speedThrottled},
            {"throttledSpeedKbps", user->throttledSpeedKbps},
            {"zunoBalance", user->zunoBalance},
            {"zunoRate", user->zunoRate},
            {"features", UsageCardFormat::featureList(user->userGroup)},
            {"featureTitle", UsageCardFormat::featureTitle(user->userGroup)}};
}

void UserDashboardController::loadData()
{
    Async::fireAndForget(_loadData());
}

QCoro::Task<> UserDashboardController::_loadData()
{
    const ScreenContext context = _context();
    if (!context.isAlive())
        co_return;
    QPointer<UserDashboardController> self = this;
    // Held as a QPointer because the provider may be destroyed during the first request; it is
    // tested again before the second.
    QPointer<UserGroupProvider> group = _userGroup();
    _isLoading = true;
    emit loadingChanged();
    try {
        const std::shared_ptr<User> user = group ? group->currentUser() : nullptr;
        if (!user) {
            Console::print(QStringLiteral("Dashboard: No user logged in"));
        } else {
            Console::print(QStringLiteral("Dashboard: Loading data for user: ") + user->email);
            // A non-null user proves group non-null here. The token goes in before either request
            // starts.
            if (_appState)
                group->setAuthToken(_appState->authProvider()->token());
            co_await group->checkUserGroup();
            if (group)
                co_await group->refreshUsageStats();
        }
    } catch (const std::exception& error) {
        // The error is only logged: control goes on below, so isLoading still turns false after a
        // failed load.
        Console::print(QStringLiteral("Error loading dashboard data: ") + QString::fromUtf8(error.what()));
    }
    // Members may be touched only past this check; a closed view or a deleted controller ends the
    // coroutine here.
    if (!self || !context.isAlive())
        co_return;
    _isLoading = false;
    emit loadingChanged();
    emit userChanged();
}

// A grant of 30 minutes reads "Check-in successful! You received 30 minutes of free time."
QString UserDashboardController::checkinNotice(const CheckinResponse& answer, bool chinese)
{
    const QString minutes = QString::number(answer.timeGrantedInMinutes());
    return chinese ? QStringLiteral("签到成功！您获得了") + minutes + QStringLiteral("分钟的免费时间。")
                   : QStringLiteral("Check-in successful! You received ") + minutes + QStringLiteral(" minutes of free time.");
}

void UserDashboardController::checkin()
{
    Async::fireAndForget(_checkin());
}

QCoro::Task<> UserDashboardController::_checkin()
{
    const ScreenContext context = _context();
    QPointer<UserGroupProvider> group = _userGroup();
    if (!group)
        co_return;
    if (_appState)
        group->setAuthToken(_appState->authProvider()->token());
    const std::optional<CheckinResponse> answer = co_await group->performDailyCheckin();
    // After the co_await only locals and the static checkinNotice are used, so no QPointer to the
    // controller is needed. A missing or unsuccessful answer gives no notice, and the cards follow
    // the provider's changed signal rather than this call.
    if (answer && answer->isCheckinSuccessful() && context.isAlive())
        context.notify(checkinNotice(*answer, context.chinese()), NoticeKind::success);
}

void UserDashboardController::showZunoInfo()
{
    const ScreenContext context = _context();
    // The host travels as a coroutine parameter, since captures of this temporary lambda would be
    // gone while the dialog is still open.
    if (context.dialogs)
        Async::fireAndForget([](std::shared_ptr<DialogHost> dialogs) -> QCoro::Task<> {
            const DialogRequest request = zunoInfoRequest();
            co_await dialogs->open(request);
        }(context.dialogs));
}

DialogRequest UserDashboardController::zunoInfoRequest()
{
    return DialogRequest{QStringLiteral("ZunoInfoDialog"), {}, true};
}
