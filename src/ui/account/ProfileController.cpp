/*
 * Serves the profile tab: it builds the header and form texts from the current user and runs the
 * save, password, refresh and sign-out actions as detached coroutines. Each coroutine holds its
 * account object in a local for as long as it runs. Those that use the controller or the view
 * after a co_await first check a QPointer and context.isAlive, since the tab can close while a
 * request is pending. Results come back as notices and signals; the controller itself stores no
 * user data.
 */
#include "ui/account/ProfileController.h"

#include "base/Async.h"
#include "base/Console.h"
#include "models/User.h"
#include "ui/display/SubscriptionLocalizationHelper.h"
#include "ui/state/AuthProviderAccountActions.h"

namespace {

// Pads with zeros to a fixed width: year 2025, month 3, day 7 gives "2025-03-07". The day is taken
// from the value as it stands, with no time zone conversion here.
QString profileExpiryText(const DateTime& expiry)
{
    const QDate day = expiry.date();
    return QStringLiteral("%1-%2-%3")
        .arg(day.year(), 4, 10, QLatin1Char('0'))
        .arg(day.month(), 2, 10, QLatin1Char('0'))
        .arg(day.day(), 2, 10, QLatin1Char('0'));
}

// The header's plan badge: the plan upper-cased and "Plan"; on a Chinese screen a plan the
// catalogue has a Chinese name for shows that name ("高级方案"), any other "计划" after it.
QString planBadgeText(const QString& plan, bool chinese)
{
    if (!chinese)
        return plan.toUpper() + QStringLiteral(" Plan");
    const QString named = SubscriptionLocalizationHelper::getLocalizedPlanName(QStringLiteral("zh"), plan);
    // An answer equal to the plan itself is taken to mean there is no Chinese name; a plan "team"
    // returned unchanged becomes "TEAM 计划".
    return named != plan ? named : plan.toUpper() + QStringLiteral(" 计划");
}
} // namespace

ProfileController::ProfileController(QObject* parent) : QObject(parent) {}

void ProfileController::setAppState(QuorviaAppState* state)
{
    if (_appState == state)
        return;
    _appState = state;
    emit appStateChanged();
}

ScreenContext ProfileController::_context()
{
    if (_seams.context)
        return _seams.context(this);
    return ScreenContext::forView(this, _appState);
}

std::shared_ptr<AccountActions> ProfileController::_account()
{
    if (_seams.account)
        return _seams.account;
    return std::make_shared<AuthProviderAccountActions>(_appState ? _appState->authProvider() : nullptr);
}

// Both branches fill the same five keys, so the view can read any of them with or without a user.
// A null user gets the free plan's badge and the placeholder address.
QVariantMap ProfileController::headerOf(const User* user, bool chinese)
{
    QVariantMap header;
    if (!user) {
        header.insert("name", QStringLiteral("User"));
        header.insert("email", QString::fromLatin1(placeholderEmail));
        header.insert("plan", chinese ? QStringLiteral("免费方案") : QStringLiteral("FREE Plan"));
        header.insert("premium", false);
        header.insert("expiry", QString());
        return header;
    }
    header.insert("name", user->name);
    header.insert("email", user->email);
    header.insert("plan", planBadgeText(user->subscriptionPlan, chinese));
    header.insert("premium", user->subscriptionPlan == QLatin1String("premium"));
    header.insert("expiry", user->subscriptionExpiry
                                ? (chinese ? QStringLiteral("过期日期：") : QStringLiteral("Expires: "))
                                      + profileExpiryText(*user->subscriptionExpiry)
                                : QString());
    return header;
}

QVariantMap ProfileController::header(bool chinese)
{
    // The local shared_ptr keeps the user alive while headerOf reads through the raw pointer.
    const std::shared_ptr<User> user = _account()->user();
    return headerOf(user.get(), chinese);
}

QVariantMap ProfileController::loadUserData()
{
    // Read before the check starts, so the form gets the texts as they were, not those a refresh
    // may bring.
    const std::shared_ptr<User> user = _account()->user();
    Async::fireAndForget(_verifyMembershipStatus());
    if (!user)
        return {{"name", QString()}, {"email", QString()}};
    return {{"name", user->name}, {"email", user->email}};
}

// Errors derived from std::exception end here as a log line, so a failed check leaves the form
// undisturbed. Nothing of this object is used after the co_await, hence no QPointer.
QCoro::Task<> ProfileController::_verifyMembershipStatus()
{
    const std::shared_ptr<AccountActions> account = _account();
    Console::print(QStringLiteral("[ProfileFragment] Verifying membership status..."));
    try {
        co_await account->refreshUserData();
        Console::print(QStringLiteral("[ProfileFragment] Membership verification completed"));
    } catch (const std::exception& error) {
        Console::print(QStringLiteral("[ProfileFragment] Membership verification error: ") + QString::fromUtf8(error.what()));
    }
}

void ProfileController::saveProfile(const QString& name, const QString& email)
{
    Async::fireAndForget(_updateProfile(name, email));
}

void ProfileController::changePassword(const QString& currentPassword, const QString& newPassword)
{
    // _changePassword takes its strings by value: these references are good only for this call,
    // while the request goes on after it returns.
    Async::fireAndForget(_changePassword(currentPassword, newPassword));
}

void ProfileController::refreshAccount()
{
    Async::fireAndForget(_refreshAccount());
}

void ProfileController::logout()
{
    Async::fireAndForget(_logout());
}

void ProfileController::showDeviceManager()
{
    const ScreenContext context = _context();
    // The dialog host is passed as a parameter, not captured: a parameter is copied into the
    // coroutine's frame, while a capture would die with the temporary lambda at the end of this
    // statement.
    if (context.dialogs)
        Async::fireAndForget([](std::shared_ptr<DialogHost> dialogs) -> QCoro::Task<> {
            const DialogRequest request = deviceManagerRequest();
            co_await dialogs->open(request);
        }(context.dialogs));
}

QCoro::Task<> ProfileController::_updateProfile(QString name, QString email)
{
    const ScreenContext context = _context();
    const std::shared_ptr<AccountActions> account = _account();
    const std::shared_ptr<User> user = account->user();
    if (!user) {
        // The sign-in ended while the tab was open: nothing to save to; the form stays.
        context.notify(context.pick(QStringLiteral("Please log in again"), QStringLiteral("请重新登录")),
                       NoticeKind::failure);
        co_return;
    }
    // Only name and email are set as changes; both are trimmed, so " Ann " is saved as "Ann".
    User::Changes changes;
    changes.name = name.trimmed();
    changes.email = email.trimmed();
    // The save is local and not awaited, as the auth state stores it on its own.
    Async::fireAndForget(account->updateUser(std::make_shared<User>(user->copyWith(changes))));
    if (!context.isAlive())
        co_return;
    emit profileSaved();
    context.notify(QStringLiteral("Profile updated successfully"), NoticeKind::success);
}

QCoro::Task<> ProfileController::_changePassword(QString currentPassword, QString newPassword)
{
    const ScreenContext context = _context();
    const std::shared_ptr<AccountActions> account = _account();
    QPointer<ProfileController> self = this;
    const bool changed = co_await account->changePassword(currentPassword, newPassword);
    if (!self || !context.isAlive())
        co_return;
    if (changed) {
        emit passwordChanged();
        context.notify(QStringLiteral("Password changed successfully"), NoticeKind::success);
        co_return;
    }
    // The reason is read from the same account object that made the attempt; the fixed English
    // text stands in only when it gives none.
    const std::optional<QString> message = account->errorMessage(context.chinese());
    context.notify(message ? *message : QStringLiteral("Failed to change password"), NoticeKind::failure);
}

QCoro::Task<> ProfileController::_refreshAccount()
{
    const ScreenContext context = _context();
    const std::shared_ptr<AccountActions> account = _account();
    QPointer<ProfileController> self = this;
    co_await account->refreshUser();
    // The refresh reports no failure: its notice follows every completed refresh.
    if (self && context.isAlive())
        context.notify(context.pick(QStringLiteral("Account refreshed successfully"), QStringLiteral("账户刷新成功")),
                       NoticeKind::success);
}

DialogRequest ProfileController::deviceManagerRequest()
{
    return DialogRequest{QStringLiteral("DeviceManagerDialog"), {}, true};
}

DialogRequest ProfileController::logoutRequest(const ScreenContext& context)
{
    QVariantMap cancel{{"text", context.pick("Cancel", "取消")}, {"result", false}};
    QVariantMap confirm{{"text", context.pick("Logout", "退出登录")}, {"result", true}, {"danger", true}};
    QVariantMap properties{{"name", QStringLiteral("profileLogout")},
                           {"title", context.pick("Logout", "登出")},
                           {"message", context.pick("Are you sure you want to logout?", "确定要登出吗？")},
                           {"buttons", QVariantList{cancel, confirm}},
                           {"defaultResult", QStringLiteral("true")}};
    return DialogRequest{QStringLiteral("ConnectionFlowDialog"), properties, true};
}

QCoro::Task<> ProfileController::_logout()
{
    const ScreenContext context = _context();
    const std::shared_ptr<AccountActions> account = _account();
    QPointer<ProfileController> self = this;
    // A named request: GCC destroys an aggregate temporary inside a co_await expression twice.
    const DialogRequest request = logoutRequest(context);
    const QVariant answer = co_await context.dialogs->open(request);
    // toBool reads both the bool true and the text "true" as true, so either form of answer
    // confirms; an invalid QVariant does not.
    if (answer.toBool() != true)
        co_return;
    // No check of self comes before this: a confirmed sign-out goes ahead even if the tab has
    // closed, since account is held by the coroutine. Only the signal below needs the controller.
    co_await account->logout();
    // The tunnel is left as it is: a connected one stays up after the sign-out.
    if (self && context.isAlive())
        emit signInRequested();
}
