/*
 * Takes the shell's screenshots in one pass per language, then a selection of them again in the
 * dark theme. The passes share the application's state, so each step leaves the screen, tab or
 * setting that the next one starts from, and run() ends in English and the light theme. The answer
 * combines the engine extraction with the diagnostic runs of both languages and of the dark theme;
 * the other steps add nothing to it, and a false value does not cut the run short.
 */
#include "ShellScreenshots.h"

#include "AccountScreenshots.h"
#include "ConnectionDialogScreenshots.h"
#include "FreeAccountSteps.h"
#include "HomeServerScreenshots.h"
#include "SandboxDriver.h"
#include "PaymentScreenshots.h"
#include "SettingsScreenshots.h"
#include "ShellSteps.h"
#include "base/Console.h"
#include "app/ClientProxyPorts.h"
#include "platform/Paths.h"
#include "platform/PlatformContext.h"
#include "services/engine/V2RayService.h"
#include "providers/NavigationProvider.h"
#include "providers/SettingsProvider.h"
#include "storage/PreferenceStore.h"
#include "ui/shell/MainScreenController.h"
#include "ui/state/QuorviaAppState.h"

#include <QDir>
#include <QFile>
#include <QVariantMap>

namespace {

// The latest version is above the current one (1.0.200 against 1.0.152), so the data describes a
// real update. The changelog carries both languages, which lets one map serve both passes; only
// forceUpdate varies.
QVariantMap sampleUpdate(bool forced)
{
    return {{"currentVersion", "1.0.152"},
            {"latestVersion", "1.0.200"},
            {"updateAvailable", true},
            {"forceUpdate", forced},
            {"updateUrl", "https://127.0.0.1/Quorvia_1.0.200_setup.exe"},
            {"changelog", "Faster connects / 连接更快\nSmarter server choice / 服务器选择更智能"},
            {"releaseDate", "2024-05-01"},
            {"fileSize", "52 MB"}};
}

QCoro::Task<> shootUpdateDialog(SandboxDriver& driver, bool forced, QString name)
{
    // The two values go in opposite: a required update is opened with forceUpdate true and false
    // as the second argument, an optional one with false and true.
    driver.call(QString(), "openUpdateDialog", {sampleUpdate(forced), !forced});
    auto shooting = driver.shoot(name);
    co_await std::move(shooting);
    driver.call("UpdateDialog", "close");
    // The optional and the required dialog are shot one after the other under the same object
    // name, so the first has to be gone before the second opens.
    auto gone = driver.waitFor([&driver] { return driver.find("UpdateDialog") == nullptr; }, 3000ms);
    co_await std::move(gone);
}

// "Update Now" for an installer offered over plain http: the dialog stays and the failure
// shows in the window's bar, as a refused download does.
QCoro::Task<> shootUpdateFailure(SandboxDriver& driver, QString name)
{
    QVariantMap update = sampleUpdate(false);
    // insert() replaces the value already stored under the key, so everything but the scheme stays
    // as in the ordinary sample.
    update.insert("updateUrl", "http://127.0.0.1/Quorvia_1.0.200_setup.exe");
    driver.call(QString(), "openUpdateDialog", {update, true});
    auto opened = driver.waitForOpened(QStringLiteral("UpdateDialog"), 3000ms);
    co_await std::move(opened);
    driver.call("updateNowButton", "clicked");
    // Waiting for the bar, not just for the click, makes sure the failure has been reported before
    // the shot is taken.
    auto noticed = driver.waitForOpened(QStringLiteral("snackBar"), 3000ms);
    co_await std::move(noticed);
    auto shooting = driver.shoot(name);
    co_await std::move(shooting);
    driver.call("snackBar", "close");
    // The failed update leaves the dialog open, so it is closed here along with the bar.
    driver.call("UpdateDialog", "close");
    auto gone = driver.waitFor([&driver] { return driver.find("UpdateDialog") == nullptr; }, 3000ms);
    co_await std::move(gone);
}

// One bar of each kind over the home tab, as the screens show them: a success, a failure, a
// warning and a neutral notice (the routing switch's), each in its theme's colours.
QCoro::Task<> shootNoticeKinds(SandboxDriver& driver, QString code)
{
    // The code may carry a theme prefix, so only its end is tested: "zh" gives Chinese, "dark-en"
    // gives English.
    const bool zh = code.endsWith(QLatin1String("zh"));
    const QList<std::pair<QString, QString>> notices{
        {QStringLiteral("green"), zh ? QStringLiteral("已是最新版本") : QStringLiteral("You are using the latest version")},
        {QStringLiteral("red"), zh ? QStringLiteral("签到失败") : QStringLiteral("Check-in failed")},
        {QStringLiteral("orange"), zh ? QStringLiteral("检查更新超时或失败，请稍后重试")
                                      : QStringLiteral("Update check timed out or failed. Please try again later.")},
        {QStringLiteral("neutral"), zh ? QStringLiteral("已切换到智能模式") : QStringLiteral("Switched to Smart Mode")}};
    // The kind serves twice, as the bar's style and as part of the file name: "red" with "dark-en"
    // gives snack-bar-red-dark-en.
    for (const auto& [kind, text] : notices) {
        driver.call(QString(), "showSnackBar", {text, kind});
        auto shooting = driver.shoot("snack-bar-" + kind + "-" + code);
        co_await std::move(shooting);
        driver.call("snackBar", "close");
    }
}

// The start-up could not read the record of the last session's network changes: the next main
// screen says so. The record is cut short and replayed as a start does.
QCoro::Task<> shootUnreadableJournalNotice(SandboxDriver& driver, QString name)
{
    QFile journal(ClientProxyPorts::journalPath());
    // The text breaks off in the middle of a key, so it cannot be parsed as JSON. Truncate drops
    // whatever the journal held before.
    if (journal.open(QIODevice::WriteOnly | QIODevice::Truncate))
        journal.write(R"({"version": 1, "entries": {"systemPro)");
    // Closing writes out the buffered text, so it must happen before the replay reads the file.
    journal.close();
    auto replay = V2RayService::instance().replayRestoreJournal();
    co_await std::move(replay);
    // The main screen is shown only after the replay has finished, because the notice tells of
    // what the replay found.
    auto toMain = ShellSteps::showScreen(driver, "MainScreen");
    co_await std::move(toMain);
    auto told = driver.waitForOpened("snackBar", 3000ms);
    co_await std::move(told);
    auto shooting = driver.shoot(name);
    co_await std::move(shooting);
    driver.call("snackBar", "close");
}

// One whole pass in a single language: splash, signed-out screens, sign-in, tabs, pop-ups, then
// the diagnostic, settings, payment and account screens. The code ends the shot names, which keeps
// the two passes from writing over each other. Only the diagnostic's result is returned.
QCoro::Task<bool> shootLanguage(SandboxDriver& driver, FakeBackend& backend, QString code)
{
    auto language = ShellSteps::setLanguage(driver, code);
    co_await std::move(language);

    driver.call(QString(), "showSplash");
    auto splash = driver.shoot("splash-" + code);
    co_await std::move(splash);
    // Nothing here closes the splash; it leaves by itself, and the sign-in screen is asked for
    // only after that.
    auto leaving = driver.waitFor([&driver] { return driver.find("SplashScreen") == nullptr; }, 8000ms);
    co_await std::move(leaving);

    auto toLogin = ShellSteps::showScreen(driver, "LoginScreen");
    co_await std::move(toLogin);
    // The card's entry animation runs 1.2 s.
    auto entering = driver.settle(1300ms);
    co_await std::move(entering);
    auto login = driver.shoot("sign-in-" + code);
    co_await std::move(login);
    // These screens belong to a signed-out client, so they have to be shot before the demo sign-in
    // below.
    auto signedOut = AccountScreenshots::runSignedOut(driver, code);
    co_await std::move(signedOut);

    // The previous session's tab is not where the next one starts: Home is.
    driver.state().navigationProvider()->setIndex(7);
    auto signingIn = ShellSteps::signInDemo(driver);
    co_await std::move(signingIn);
    // Set before the main screen appears, since the server-switching notice would otherwise lie
    // over the shots that follow. The notice gets a shot of its own later, through the pop-up
    // list.
    PreferenceStore::instance().setBool(MainScreenController::hideNoticeKey, true);
    auto toMain = ShellSteps::showScreen(driver, "MainScreen");
    co_await std::move(toMain);
    auto signedIn = driver.shoot("after-sign-in-" + code);
    co_await std::move(signedIn);

    for (int index = 0; index <= 7; ++index) {
        auto tab = ShellSteps::showTab(driver, index);
        co_await std::move(tab);
        auto shot = driver.shoot(QStringLiteral("%1-%2").arg(ShellSteps::tabName(index), code));
        co_await std::move(shot);
    }
    // The loop above ended on tab 7, so the tab for the deep scan has to be selected again, and
    // after it the home tab for the layouts.
    auto help = ShellSteps::showTab(driver, 4);
    co_await std::move(help);
    auto scan = ShellSteps::shootDeepScan(driver, "deep-scan-" + code);
    co_await std::move(scan);
    auto home = ShellSteps::showTab(driver, 0);
    co_await std::move(home);
    auto layouts = HomeServerScreenshots::run(driver, code);
    co_await std::move(layouts);
    auto throttled = HomeServerScreenshots::shootThrottled(driver, backend, code);
    co_await std::move(throttled);
    auto freeAccount = FreeAccountSteps::shootHomeVariants(driver, backend, code);
    co_await std::move(freeAccount);
    auto signedInFree = FreeAccountSteps::shootSignedInFreeAccount(driver, code);
    co_await std::move(signedInFree);
    auto premiumKept = FreeAccountSteps::shootPremiumServerKept(driver, backend, code);
    co_await std::move(premiumKept);

    driver.call("MainScreen", "openDrawer");
    auto drawer = driver.shoot("drawer-" + code);
    co_await std::move(drawer);
    driver.call("drawer", "close");
    // Gives the drawer time to slide out before the next step opens it over another tab.
    auto settling = driver.settle(300ms);
    co_await std::move(settling);
    auto drawerOverSettings = HomeServerScreenshots::shootDrawerOverSettings(driver, code);
    co_await std::move(drawerOverSettings);

    // Each pair is the dialog's object name and the stem of its file name, so "LogoutDialog" is
    // saved as logout-dialog-en in the English pass.
    const QList<QPair<QString, QString>> popups = {{"ServerSwitchingNotice", "notice"},
                                                   {"LanguageDialog", "language-dialog"},
                                                   {"LogoutDialog", "logout-dialog"},
                                                   {"CheckingUpdateDialog", "checking-updates"},
                                                   {"ShareDialog", "share-dialog"}};
    for (const auto& [objectName, shot] : popups) {
        auto popup = ShellSteps::shootPopup(driver, objectName, shot + "-" + code);
        co_await std::move(popup);
    }
    auto saved = ShellSteps::shootQrCodeSaved(driver, "share-saved-" + code);
    co_await std::move(saved);

    auto optional = shootUpdateDialog(driver, false, "update-dialog-" + code);
    co_await std::move(optional);
    auto forced = shootUpdateDialog(driver, true, "update-required-" + code);
    co_await std::move(forced);
    auto failed = shootUpdateFailure(driver, "update-failed-" + code);
    co_await std::move(failed);
    auto kinds = shootNoticeKinds(driver, code);
    co_await std::move(kinds);

    // This shot has no kind in its name, so snack-bar-en stands beside the snack-bar-green-en
    // taken by shootNoticeKinds.
    driver.call(QString(), "showSnackBar", {QString(code == "en" ? "You are using the latest version" : "已是最新版本"), QString("green")});
    auto snack = driver.shoot("snack-bar-" + code);
    co_await std::move(snack);
    driver.call("snackBar", "close");
    auto unreadable = shootUnreadableJournalNotice(driver, "unreadable-journal-notice-" + code);
    co_await std::move(unreadable);

    auto diagnostic = ShellSteps::shootVpnDiagnosticRun(driver, "vpn-diagnostic-" + code);
    // Kept until the end instead of being acted on here, so a false result still lets the
    // remaining screens be shot.
    const bool complete = co_await std::move(diagnostic);
    auto dashboard = ShellSteps::shootRoute(driver, "/user_dashboard", "user-dashboard-" + code);
    co_await std::move(dashboard);

    auto connectDialogs = ConnectionDialogScreenshots::run(driver, code);
    co_await std::move(connectDialogs);
    auto settingsScreens = SettingsScreenshots::run(driver, code);
    co_await std::move(settingsScreens);
    auto paymentScreens = PaymentScreenshots::run(driver, code);
    co_await std::move(paymentScreens);
    auto paymentStates = PaymentScreenshots::runStates(driver, code);
    co_await std::move(paymentStates);
    auto accountScreens = AccountScreenshots::runSignedIn(driver, code);
    co_await std::move(accountScreens);
    co_return complete;
}

// The diagnostic screen with one engine file out of its place: its verdict of a setup with issues.
QCoro::Task<> shootVpnDiagnosticWithIssues(SandboxDriver& driver, QString shotName)
{
    // The file is renamed within its own folder, not deleted, so the same file can be put back
    // afterwards. The shot must be complete before the second rename, or the screen could find the
    // engine in place again.
    const QString engine = QDir(PlatformContext::current().paths->applicationSupportDir()).filePath("xray_bin/tun2socks.exe");
    const QString aside = engine + ".aside";
    QFile::rename(engine, aside);
    // The diagnostic's own result is dropped: issues are the expected outcome here and must not
    // count against the run.
    auto shooting = ShellSteps::shootVpnDiagnosticRun(driver, shotName);
    co_await std::move(shooting);
    QFile::rename(aside, engine);
}

// The engine files the diagnostic screen lists, as the tour's connect leaves them.
QCoro::Task<bool> extractEngines()
{
    // The await is inside the try because a failure in the task is thrown again at that point.
    // Turning it into false lets the screenshots go on while the run as a whole still answers
    // false.
    try {
        auto initializing = V2RayService::instance().initialize();
        co_await std::move(initializing);
        co_return true;
    } catch (const std::exception& error) {
        Console::print(QStringLiteral("[Sandbox] the engines could not be extracted: ") + QString::fromUtf8(error.what()));
        co_return false;
    }
}

} // namespace

QCoro::Task<bool> ShellScreenshots::run(SandboxDriver& driver, FakeBackend& backend)
{
    auto extracting = extractEngines();
    // The first value of the overall result; later steps can turn it false but never back to true.
    bool complete = co_await std::move(extracting);
    const QStringList languages = {QStringLiteral("en"), QStringLiteral("zh")};
    for (const QString& code : languages) {
        auto language = shootLanguage(driver, backend, code);
        // The await stands on the left of && so that the pass is awaited even when complete is
        // already false; the other way round, the short circuit would skip it. After a failed
        // extraction, a pass that answers true gives true && false, and the result stays false.
        complete = co_await std::move(language) && complete;
    }
    auto checkedIn = FreeAccountSteps::shootFreeAccountCheckedIn(driver);
    co_await std::move(checkedIn);

    SettingsProvider* settings = driver.state().settingsProvider();
    auto darkening = settings->setDarkMode(true);
    co_await std::move(darkening);
    // The language loop ended in Chinese, while the dark shots below are named and taken in
    // English.
    auto english = ShellSteps::setLanguage(driver, "en");
    co_await std::move(english);
    auto home = ShellSteps::showTab(driver, 0);
    co_await std::move(home);
    auto dark = driver.shoot("dark-HomeFragment-en");
    co_await std::move(dark);
    // "dark-en" takes the place of the language code, so the helpers of the light passes can be
    // used again without overwriting their files.
    auto darkLayouts = HomeServerScreenshots::run(driver, "dark-en");
    co_await std::move(darkLayouts);
    auto darkThrottled = HomeServerScreenshots::shootThrottled(driver, backend, "dark-en");
    co_await std::move(darkThrottled);
    // The app bar's purple "Global" badge on the dark bar.
    auto global = settings->setRoutingMode(QStringLiteral("global"));
    co_await std::move(global);
    auto globalShot = driver.shoot("dark-global-badge-en");
    co_await std::move(globalShot);
    // Switched away from global as soon as the badge is shot, so that it does not appear in the
    // later dark shots.
    auto smart = settings->setRoutingMode(QStringLiteral("smart"));
    co_await std::move(smart);
    driver.call("MainScreen", "openDrawer");
    auto darkDrawer = driver.shoot("dark-drawer-en");
    co_await std::move(darkDrawer);
    driver.call("drawer", "close");
    auto darkDrawerOverSettings = HomeServerScreenshots::shootDrawerOverSettings(driver, "dark-en");
    co_await std::move(darkDrawerOverSettings);
    auto darkKinds = shootNoticeKinds(driver, "dark-en");
    co_await std::move(darkKinds);
    auto darkUpdateFailure = shootUpdateFailure(driver, "dark-update-failed-en");
    co_await std::move(darkUpdateFailure);
    auto darkDialogs = ConnectionDialogScreenshots::runDark(driver);
    co_await std::move(darkDialogs);
    // The screens of their own in the dark theme: the tabs that draw their own cards and bars,
    // the two-factor page and the two routes.
    for (const int index : {3, 4, 7}) {
        auto tab = ShellSteps::showTab(driver, index);
        co_await std::move(tab);
        auto shot = driver.shoot("dark-" + ShellSteps::tabName(index) + "-en");
        co_await std::move(shot);
    }
    // The settings tab is the last shown: its radio dialogs in the dark theme.
    auto darkRadios = SettingsScreenshots::shootRadioDialogs(driver, "dark-en");
    co_await std::move(darkRadios);
    // Still on the settings tab, which this step needs, so it comes before the routes are opened.
    auto darkTwoFactor = SettingsScreenshots::shootTwoFactorPage(driver, "dark-two-factor-en");
    co_await std::move(darkTwoFactor);
    auto darkDashboard = ShellSteps::shootRoute(driver, "/user_dashboard", "dark-user-dashboard-en");
    co_await std::move(darkDashboard);
    auto darkDiagnostic = ShellSteps::shootVpnDiagnosticRun(driver, "dark-vpn-diagnostic-en");
    // Awaited first and combined second, as in the language loop, so an earlier false cannot skip
    // the run.
    complete = co_await std::move(darkDiagnostic) && complete;
    // Follows the diagnostic that counts, which needs the engine file in its usual place.
    auto darkIssues = shootVpnDiagnosticWithIssues(driver, "dark-vpn-diagnostic-issues-en");
    co_await std::move(darkIssues);
    auto darkPayments = PaymentScreenshots::run(driver, "dark-en");
    co_await std::move(darkPayments);
    auto darkFreeAccount = FreeAccountSteps::shootSignedInFreeAccount(driver, "dark-en");
    co_await std::move(darkFreeAccount);
    // This one screen is shot in both languages in the dark theme. The loop leaves Chinese behind,
    // so English is set again after it.
    for (const QString& code : languages) {
        auto language = ShellSteps::setLanguage(driver, code);
        co_await std::move(language);
        auto darkPremiumKept = FreeAccountSteps::shootPremiumServerKept(driver, backend, "dark-" + code);
        co_await std::move(darkPremiumKept);
    }
    auto backToEnglish = ShellSteps::setLanguage(driver, "en");
    co_await std::move(backToEnglish);
    // Undoes the theme change made before the dark shots, so the setting does not stay dark after
    // the run.
    auto lightening = settings->setDarkMode(false);
    co_await std::move(lightening);
    co_return complete;
}
