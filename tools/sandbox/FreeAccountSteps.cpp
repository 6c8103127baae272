/*
 * Shows the app as a free account sees it, in two ways. One keeps the premium session and swaps
 * its user object and the backend's group answer while a callback takes the shots. The other signs
 * out and in again as the sandbox's free account, then walks a road such as checking in,
 * connecting or losing the choice of a premium server. Both put the premium demo account back at
 * the end, so the next step finds the app as it was. The roads that end in a connect return
 * whether it worked and put their outcome in the console and the snack bar.
 */
#include "FreeAccountSteps.h"

#include "SandboxDriver.h"
#include "ShellSteps.h"
#include "base/Clock.h"
#include "models/User.h"
#include "providers/account/AuthProvider.h"
#include "providers/account/UserGroupProvider.h"
#include "providers/SettingsProvider.h"
#include "providers/servers/ServerProvider.h"
#include "base/Console.h"
#include "ui/state/ShellVpnControl.h"
#include "support/backend/FakeBackend.h"
#include "ui/state/QuorviaAppState.h"
#include "support/backend/SandboxBackend.h"

namespace {

// 40 minutes, given both to the user object and to the group answer, so the two sources agree on
// the time left.
constexpr qint64 freeAccountSeconds = 2400;
// The connect runs the whole engine start; a minute covers it on a slow machine.
constexpr Millis connectBound = 60000ms;

// The check-in flag and date must tell the same story as the user object asFreeAccount builds,
// which is why it passes the one lastCheckin to both.
Json freeGroupAnswer(FreeAccountSteps::Checkin checkin, const QString& lastCheckin)
{
    return {{"success", true},
            {"user_group", "free"},
            {"needs_checkin", checkin == FreeAccountSteps::Checkin::required},
            {"daily_time_remaining", freeAccountSeconds},
            {"premium_time_remaining", freeAccountSeconds},
            {"throttled_speed_kbps", 5000},
            {"last_checkin_date", lastCheckin.toStdString()}};
}

} // namespace

namespace FreeAccountSteps {

// Without a signed-in user it returns and shots() is not run. Otherwise the order counts: backend
// answer, user, group check, shots, then the same three back. Nothing signs out, so the session
// stays the premium one.
QCoro::Task<> asFreeAccount(SandboxDriver& driver, FakeBackend& backend, Checkin checkin,
                            std::function<QCoro::Task<>()> shots)
{
    AuthProvider* auth = driver.state().authProvider();
    UserGroupProvider* group = driver.state().userGroupProvider();
    if (!auth->user())
        co_return;
    // A copy, not the pointer: updateUser() below replaces the user held by the provider, and this
    // value is what comes back at the end.
    const User premium = *auth->user();
    // Checked in today, or last yesterday with today's check-in still to do.
    const DateTime now = Clock::current().now();
    // 86400 seconds are 24 hours, so a check-in still required is dated one day before now.
    const DateTime lastCheckin = checkin == Checkin::done ? now : now.addSeconds(-86400);
    auto free = std::make_shared<User>(premium);
    free->subscriptionPlan = QStringLiteral("free");
    free->userGroup = QStringLiteral("free");
    free->freeTimeRemaining = freeAccountSeconds;
    free->freeTimeGrantedAt = lastCheckin;
    free->lastCheckinDate = lastCheckin;
    free->checkinStreak = 4;
    // Set before checkUserGroup(), which asks the backend and would otherwise get the premium
    // account's answer.
    backend.setAnswer(FakeBackend::admin("/api/user_groups/check"),
                      FakeBackend::Answer::json(freeGroupAnswer(checkin, lastCheckin.toIsoString())));
    auto becomingFree = auth->updateUser(free);
    co_await std::move(becomingFree);
    auto checking = group->checkUserGroup();
    co_await std::move(checking);
    auto settling = driver.settle();
    co_await std::move(settling);

    // shots is a parameter of this coroutine, so the closure and its captures live in the frame
    // until the task has finished.
    auto shooting = shots();
    co_await std::move(shooting);

    // The backend's usual group answers return before the recheck, so the provider ends with
    // premium again and not with the free answer.
    SandboxBackend::answerAccountGroups(backend);
    auto becomingPremium = auth->updateUser(std::make_shared<User>(premium));
    co_await std::move(becomingPremium);
    auto rechecking = group->checkUserGroup();
    co_await std::move(rechecking);
}

QCoro::Task<> shootHomeVariants(SandboxDriver& driver, FakeBackend& backend, QString code)
{
    auto home = ShellSteps::showTab(driver, 0);
    co_await std::move(home);
    const QList<QPair<Checkin, QString>> variants = {{Checkin::required, QStringLiteral("home-free-checkin-required-")},
                                                     {Checkin::done, QStringLiteral("home-free-checked-in-")}};
    for (const auto& [checkin, name] : variants) {
        const QString shotName = name + code;
        auto showing = asFreeAccount(driver, backend, checkin, [&driver, shotName]() -> QCoro::Task<> {
            auto shot = driver.shoot(shotName);
            co_await std::move(shot);
        });
        co_await std::move(showing);
    }
}

namespace {

QCoro::Task<> signInFree(SandboxDriver& driver)
{
    // Unlike asFreeAccount, this is a real change of session. The sign-in screen must be in front
    // before its fields can be filled.
    auto signingOut = driver.state().authProvider()->logout();
    co_await std::move(signingOut);
    auto toLogin = ShellSteps::showScreen(driver, "LoginScreen");
    co_await std::move(toLogin);
    auto signingIn = ShellSteps::signInThroughScreen(driver, QString::fromLatin1(SandboxBackend::freeEmail),
                                                     QString::fromLatin1(SandboxBackend::freePassword));
    co_await std::move(signingIn);
}

QCoro::Task<> backToDemo(SandboxDriver& driver)
{
    auto leaving = driver.state().authProvider()->logout();
    co_await std::move(leaving);
    auto back = ShellSteps::signInDemo(driver);
    co_await std::move(back);
    auto toMain = ShellSteps::showScreen(driver, "MainScreen");
    co_await std::move(toMain);
}

// The free demo account signed in through the screen, on its home tab, the controller idle.
QCoro::Task<> freeAccountHome(SandboxDriver& driver)
{
    auto signingIn = signInFree(driver);
    co_await std::move(signingIn);
    driver.call("ServerSwitchingNotice", "close");
    auto home = ShellSteps::showTab(driver, 0);
    co_await std::move(home);
    ShellVpnControl* vpn = driver.state().vpnControl();
    // Signing out and in may leave the controller busy or cooling down, and callers go on to tap
    // the connection button. The wait is 10 seconds at most and its result is dropped.
    auto cooled = driver.waitFor([vpn] { return !vpn->inCooldown() && !vpn->isBusy(); }, 10000ms);
    co_await std::move(cooled);
}

// A road's outcome in the snack bar of its shot; then the tunnel down and the premium demo
// account back.
QCoro::Task<> reportAndBackToDemo(SandboxDriver& driver, bool ok, QString outcome, QString shotName)
{
    Console::print(QStringLiteral("[Sandbox] ") + outcome);
    driver.call(QString(), "showSnackBar", {outcome, ok ? QStringLiteral("green") : QStringLiteral("red")});
    auto shot = driver.shoot(shotName);
    co_await std::move(shot);
    driver.call("snackBar", "close");
    ShellVpnControl* vpn = driver.state().vpnControl();
    // Busy counts too: a connect that has not finished has to be stopped before the account is
    // changed under it.
    if (vpn->isConnected() || vpn->isBusy()) {
        auto stopping = vpn->disconnect();
        co_await std::move(stopping);
    }
    auto back = backToDemo(driver);
    co_await std::move(back);
    driver.call("ServerSwitchingNotice", "close");
}

QCoro::Task<> shootTab(SandboxDriver& driver, int index, QString name)
{
    auto tab = ShellSteps::showTab(driver, index);
    co_await std::move(tab);
    // The account's background reads (plans, status, group) have answered by then.
    auto settling = driver.settle(1000ms);
    co_await std::move(settling);
    auto shot = driver.shoot(name);
    co_await std::move(shot);
}

// The tab in English and in Chinese, named prefix plus the language; English is left on.
QCoro::Task<> shootTabInBothLanguages(SandboxDriver& driver, int index, QString prefix)
{
    for (const QString& code : {QStringLiteral("en"), QStringLiteral("zh")}) {
        auto language = ShellSteps::setLanguage(driver, code);
        co_await std::move(language);
        auto shot = shootTab(driver, index, prefix + code);
        co_await std::move(shot);
    }
    auto english = ShellSteps::setLanguage(driver, "en");
    co_await std::move(english);
}

// The home tab right after the check-in's answer, in both languages and the dark theme.
QCoro::Task<> shootCheckinAnswered(SandboxDriver& driver)
{
    auto both = shootTabInBothLanguages(driver, 0, "free-account-checkin-answered-HomeFragment-");
    co_await std::move(both);
    SettingsProvider* settings = driver.state().settingsProvider();
    auto darkening = settings->setDarkMode(true);
    co_await std::move(darkening);
    auto dark = shootTab(driver, 0, "dark-free-account-checkin-answered-HomeFragment-en");
    co_await std::move(dark);
    // The light theme is set outright, not restored from a saved value, so callers are expected to
    // start in it.
    auto lightening = settings->setDarkMode(false);
    co_await std::move(lightening);
}

} // namespace

QCoro::Task<> shootSignedInFreeAccount(SandboxDriver& driver, QString code)
{
    auto signingIn = signInFree(driver);
    co_await std::move(signingIn);
    for (const int index : {0, 1, 2}) {
        auto shot = shootTab(driver, index, "free-account-" + ShellSteps::tabName(index) + "-" + code);
        co_await std::move(shot);
    }
    auto back = backToDemo(driver);
    co_await std::move(back);
}

QCoro::Task<> shootFreeAccountCheckedIn(SandboxDriver& driver)
{
    auto signingIn = signInFree(driver);
    co_await std::move(signingIn);
    // As the connect flow's check-in dialog does it; the home tab's card then shows the
    // answer's streak, date and time before anything reads the profile again.
    auto checkingIn = driver.state().userGroupProvider()->performDailyCheckin();
    co_await std::move(checkingIn);
    auto answered = shootCheckinAnswered(driver);
    co_await std::move(answered);
    // From here the profile may be read again, which is why this follows the shots of the bare
    // answer; the shots below show the home tab after that read.
    driver.state().authProvider()->updateCurrentUserFromUserService();
    // The plans tab reads the profile again.
    auto plans = ShellSteps::showTab(driver, 2);
    co_await std::move(plans);
    auto both = shootTabInBothLanguages(driver, 0, "free-account-checked-in-HomeFragment-");
    co_await std::move(both);
    auto back = backToDemo(driver);
    co_await std::move(back);
}

// True when the free account, signed in after a sign-out on a premium server, is moved to a free
// one and connects with no check-in offered.
QCoro::Task<bool> signOutOnPremiumServer(SandboxDriver& driver)
{
    ShellVpnControl* vpn = driver.state().vpnControl();
    std::optional<Server> losAngeles;
    for (const Server& server : driver.state().serverProvider()->servers())
        if (server.name == QLatin1String("Los Angeles 1"))
            losAngeles = server;
    // Selected while the premium account is still signed in; the change of account inside
    // freeAccountHome is then what has to replace it.
    if (losAngeles)
        vpn->selectServer(*losAngeles);
    auto home = freeAccountHome(driver);
    co_await std::move(home);
    // Nothing here picks a free server: the wait is for the app to do so by itself.
    auto chosen = driver.waitFor([vpn] { return vpn->selectedServer() && !vpn->selectedServer()->isPremium; }, 5000ms);
    bool ok = losAngeles && co_await std::move(chosen);
    const QString selected = vpn->selectedServer() ? vpn->selectedServer()->name : QStringLiteral("none");
    auto shownShot = driver.shoot("free-account-after-premium-sign-out");
    co_await std::move(shownShot);
    bool offeredCheckin = false;
    if (ok) {
        driver.call("connectionButton", "tap");
        auto connected = driver.waitFor(
            [&driver, vpn, &offeredCheckin] {
                // Latched: a dialog seen on one poll counts even if it is gone on the next. The
                // flag is captured by reference, which holds because this coroutine's frame
                // outlives the awaited wait.
                offeredCheckin = offeredCheckin || driver.find("ConnectionFlowDialog") != nullptr;
                // An offer, a finished connect or an error ends the wait, so a failure need not
                // run out the full minute.
                return offeredCheckin || (vpn->isConnected() && !vpn->isBusy()) || !vpn->errorMessage().isEmpty();
            },
            connectBound);
        co_await std::move(connected);
        ok = vpn->isConnected() && !offeredCheckin;
    }
    // The dialog is finished before the outcome is shot, so it does not stand over the snack bar.
    if (offeredCheckin)
        driver.call("ConnectionFlowDialog", "finish", {QString()});
    const QString outcome = ok ? QStringLiteral("After the premium account's sign-out the free account connected to %1 without a check-in").arg(selected)
                               : QStringLiteral("After the premium account's sign-out the free account is on %1 (check-in offered: %2, connected: %3)")
                                     .arg(selected, offeredCheckin ? "yes" : "no", vpn->isConnected() ? "yes" : "no");
    auto reporting = reportAndBackToDemo(driver, ok, outcome, QStringLiteral("free-account-free-server-connected"));
    co_await std::move(reporting);
    co_return ok;
}

QCoro::Task<> shootPremiumServerKept(SandboxDriver& driver, FakeBackend& backend, QString code)
{
    SandboxBackend* answers = SandboxBackend::of(backend);
    ServerProvider* servers = driver.state().serverProvider();
    // The backend now lists premium servers alone, so after the change of account there is no free
    // one to move to and the selection is kept.
    answers->answerServerList(true);
    auto premiumOnly = servers->refreshServers(true);
    co_await std::move(premiumOnly);
    for (const Server& server : servers->servers())
        if (server.name == QLatin1String("Los Angeles 1"))
            driver.state().vpnControl()->selectServer(server);
    auto home = freeAccountHome(driver);
    co_await std::move(home);
    auto noted = driver.waitFor(
        [&driver] {
            QObject* note = driver.find("selectedServerNote");
            return note && note->property("visible").toBool();
        },
        5000ms);
    if (!co_await std::move(noted))
        Console::print(QStringLiteral("[Sandbox] The free account on a premium server with no free one is not told why"));
    auto shot = shootTab(driver, 0, "free-account-premium-server-kept-" + code);
    co_await std::move(shot);
    // The whole list returns before the demo account does, so later steps find the free servers
    // again.
    answers->answerServerList();
    auto whole = servers->refreshServers(true);
    co_await std::move(whole);
    auto back = backToDemo(driver);
    co_await std::move(back);
    driver.call("ServerSwitchingNotice", "close");
}

QCoro::Task<bool> premiumRoad(SandboxDriver& driver)
{
    auto home = freeAccountHome(driver);
    co_await std::move(home);
    ShellVpnControl* vpn = driver.state().vpnControl();
    std::optional<Server> premium;
    for (const Server& server : driver.state().serverProvider()->servers())
        if (server.isPremium && !premium)
            premium = server;
    bool ok = premium.has_value();
    if (ok) {
        vpn->selectServer(*premium);
        driver.call("connectionButton", "tap");
        // The object name is shared by other alerts, so the dialog's own name property has to say
        // premiumCheckin, and it must be fully opened for the shot.
        auto offered = driver.waitFor(
            [&driver] {
                QObject* dialog = driver.find("ConnectionFlowDialog");
                return dialog && dialog->property("opened").toBool()
                       && dialog->property("name").toString() == QLatin1String("premiumCheckin");
            },
            15000ms);
        ok = co_await std::move(offered);
    }
    if (ok) {
        auto offer = driver.shoot("free-account-premium-checkin");
        co_await std::move(offer);
        driver.call("ConnectionFlowDialog", "finish", {QStringLiteral("checkin")});
        // The flow checks in, pauses and runs again, then hands over to the tunnel.
        auto connected = driver.waitFor(
            [vpn] { return (vpn->isConnected() && !vpn->isBusy()) || !vpn->errorMessage().isEmpty(); }, connectBound);
        co_await std::move(connected);
        // A dialog still there, such as a second offer, counts as a failure even with the tunnel
        // up.
        ok = vpn->isConnected() && driver.find("ConnectionFlowDialog") == nullptr;
    }
    const std::shared_ptr<User> user = driver.state().userGroupProvider()->currentUser();
    // Rounded up to whole minutes, so a little time spent since the check-in does not fail the
    // test: 3541 to 3600 seconds give 60, for example (3541 + 59) / 60 = 60, while 3540 gives 59.
    // No user counts as 0.
    const qint64 minutesLeft = user ? (user->remainingDailyTimeSeconds() + 59) / 60 : 0;
    ok = ok && minutesLeft == 60;
    // premium is dereferenced just when ok holds, and ok can hold only if premium has a value.
    const QString outcome = ok ? QStringLiteral("The free account's premium road: checked in, connected to %1, %2 minutes left")
                                     .arg(premium->name)
                                     .arg(minutesLeft)
                               : QStringLiteral("The free account's premium road failed (connected: %1, minutes left: %2)")
                                     .arg(vpn->isConnected() ? "yes" : "no")
                                     .arg(minutesLeft);
    auto reporting = reportAndBackToDemo(driver, ok, outcome, QStringLiteral("free-account-premium-connected"));
    co_await std::move(reporting);
    co_return ok;
}

} // namespace FreeAccountSteps
