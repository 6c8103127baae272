/*
 * Plays one fixed scenario from the splash to the exit, awaiting each step to its end before the
 * next one starts, so the screenshots follow the script. Later steps build on the state that
 * earlier ones leave behind, such as the signed-in demo account or the tab last shown, so their
 * order matters. A step that fails does not stop the tour: its result is kept in a bool, the
 * remaining steps still run, and the bools are combined into the answer at the end.
 */
#include "SandboxTour.h"

#include "AccountScreenshots.h"
#include "FreeAccountSteps.h"
#include "SandboxDriver.h"
#include "PaymentScreenshots.h"
#include "RoadSteps.h"
#include "SettingsScreenshots.h"
#include "ShellSteps.h"
#include "TunnelSteps.h"
#include "base/Console.h"
#include "support/backend/SandboxBackend.h"

QCoro::Task<bool> SandboxTour::run(SandboxDriver& driver, SandboxNetwork& network, FakeBackend& backend)
{
    auto splash = driver.shoot("splash");
    co_await std::move(splash);

    // A start can land on the sign-in screen or directly on the main screen, so either one ends
    // the wait.
    auto toLogin = driver.waitFor([&driver] { return driver.find("LoginScreen") || driver.find("MainScreen"); }, 8000ms);
    co_await std::move(toLogin);
    auto entering = driver.settle(1300ms);
    co_await std::move(entering);
    auto login = driver.shoot("sign-in");
    co_await std::move(login);

    // First a wrong password, whose refusal the screen shows, then the demo account.
    auto refusing = ShellSteps::signInThroughScreen(driver, QString::fromLatin1(SandboxBackend::demoEmail),
                                                    QStringLiteral("wrong-password"));
    // True is the bad outcome here: the wrong password was let in. The final result therefore uses
    // this value negated.
    const bool refusedSignedIn = co_await std::move(refusing);
    auto refused = driver.shoot("sign-in-refused");
    co_await std::move(refused);
    Console::print(refusedSignedIn ? QStringLiteral("[Sandbox] a wrong password was accepted")
                                   : QStringLiteral("[Sandbox] the wrong password was refused"));
    // Comes before the demo sign-in, while the sign-in screen from the refused attempt is still
    // the place to start from.
    auto resetting = RoadSteps::resetPassword(driver);
    const bool resetSent = co_await std::move(resetting);
    auto signingIn = ShellSteps::signInDemo(driver);
    const bool signedIn = co_await std::move(signingIn);
    Console::print(signedIn ? QStringLiteral("[Sandbox] demo account signed in")
                            : QStringLiteral("[Sandbox] the demo sign-in failed"));
    auto toMain = ShellSteps::showScreen(driver, "MainScreen");
    co_await std::move(toMain);
    auto notice = driver.shoot("main-screen-notice");
    co_await std::move(notice);
    // Closed once it has been shot, so that it does not lie over the drawer and the tabs that
    // follow.
    driver.call("ServerSwitchingNotice", "close");

    driver.call("MainScreen", "openDrawer");
    auto drawer = driver.shoot("drawer");
    co_await std::move(drawer);
    driver.call("drawer", "close");

    // The upper bound is inclusive, so this makes eight shots. Ending on index 7 is part of the
    // script: the two-factor step clicks a tile of that tab without selecting it first.
    for (int index = 0; index <= 7; ++index) {
        auto tab = ShellSteps::showTab(driver, index);
        co_await std::move(tab);
        auto shot = driver.shoot(QStringLiteral("tab-%1").arg(ShellSteps::tabName(index)));
        co_await std::move(shot);
    }
    // The last tab is the settings tab, whose security tile leads to the two-factor page.
    auto twoFactor = SettingsScreenshots::shootTwoFactorPage(driver, "two-factor");
    co_await std::move(twoFactor);
    auto dashboard = ShellSteps::shootRoute(driver, "/user_dashboard", "user-dashboard");
    co_await std::move(dashboard);

    auto devices = AccountScreenshots::openDeviceManager(driver);
    co_await std::move(devices);
    auto deviceShot = driver.shoot("device-manager");
    co_await std::move(deviceShot);
    driver.call("DeviceManagerDialog", "close");

    auto buying = PaymentScreenshots::buyWithOrderChannel(driver);
    const bool bought = co_await std::move(buying);
    auto carding = RoadSteps::voucherAndCard(driver);
    const bool cardPaid = co_await std::move(carding);
    auto receipting = RoadSteps::usdtReceipt(driver, backend);
    const bool receiptSent = co_await std::move(receipting);
    auto uploading = RoadSteps::uploadLog(driver);
    const bool logUploaded = co_await std::move(uploading);

    auto tunnel = TunnelSteps::connectCarryAndDisconnect(driver, network, backend);
    const bool tunnelWorked = co_await std::move(tunnel);

    auto freeRoad = FreeAccountSteps::premiumRoad(driver);
    const bool freeRoadWorked = co_await std::move(freeRoad);
    // The free account has checked in by now: Connect on a free server asks nothing.
    auto afterSignOut = FreeAccountSteps::signOutOnPremiumServer(driver);
    const bool freeServerChosen = co_await std::move(afterSignOut);

    auto updating = RoadSteps::updateRefusedBySignature(driver, backend);
    const bool updateRefused = co_await std::move(updating);

    const QStringList languages = {QStringLiteral("en"), QStringLiteral("zh")};
    for (const QString& code : languages) {
        auto support = ShellSteps::shootSupportScreens(driver, code);
        co_await std::move(support);
    }
    // The loop ends in Chinese, so English is set again before the exit shot.
    auto english = ShellSteps::setLanguage(driver, QStringLiteral("en"));
    co_await std::move(english);

    auto exiting = driver.shoot("exit");
    co_await std::move(exiting);
    // One false among these seven results fails the whole tour. If only resetSent is false, roads
    // is false and so is the answer, even though all the later steps have run and left their
    // screenshots.
    const bool roads = resetSent && cardPaid && receiptSent && logUploaded && updateRefused && freeServerChosen && freeRoadWorked;
    co_return tunnelWorked && !refusedSignedIn && signedIn && bought && roads;
}
