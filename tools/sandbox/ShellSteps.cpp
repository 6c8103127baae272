/*
 * Drives the running client through SandboxDriver. A step calls or sets something on an object
 * found by name, waits for the effect with a time limit, and then shoots or lets the interface
 * settle. The larger steps are chains of the smaller ones. All of them act on the same window and
 * keep nothing between calls, so they must be awaited one after another, and a popup or route is
 * closed before the next step begins. The outcome of a wait is not checked here: when its time
 * runs out, the step simply goes on.
 */
#include "ShellSteps.h"

#include "SandboxDriver.h"
#include "base/Console.h"
#include "providers/account/AuthProvider.h"
#include "providers/LanguageProvider.h"
#include "providers/NavigationProvider.h"
#include "ui/shell/MainScreenController.h"
#include "ui/state/QuorviaAppState.h"
#include "support/backend/SandboxBackend.h"

namespace ShellSteps {

namespace {
constexpr const char* helpTab = "HelpFragment";
// Has to be the index that tabName turns into helpTab: shootSupportScreens goes by the index,
// while showTab recognises the help tab by its name.
constexpr int helpTabIndex = 4;

// The setup check's first section lists the engine files: each there and not empty.
bool everyEngineFileListed(QObject* diagnostic)
{
    // A null screen, a panel without sections and a first section without items all end as an
    // empty list here, so none of them needs a check of its own.
    const QVariantList sections = diagnostic ? diagnostic->property("resultsPanel").toMap().value("sections").toList() : QVariantList();
    const QVariantList files = sections.isEmpty() ? QVariantList() : sections.first().toMap().value("items").toList();
    // An empty list counts as incomplete; otherwise a check that produced no results would pass,
    // as the loop would find nothing wrong.
    bool complete = !files.isEmpty();
    for (const QVariant& file : files) {
        const QVariantMap entry = file.toMap();
        // An entry without a size reads as 0 and fails as well. The loop carries on after a
        // failure so that each bad file gets its own line.
        if (!entry.value("exists").toBool() || entry.value("size").toLongLong() <= 0) {
            Console::print(QStringLiteral("[Sandbox] the diagnostic screen shows %1 missing or empty").arg(entry.value("name").toString()));
            complete = false;
        }
    }
    return complete;
}
} // namespace

// The strings in these steps are taken by value because a coroutine outlives the call's
// temporaries. The driver is only referenced and must live until the task is done.
QCoro::Task<> setLanguage(SandboxDriver& driver, QString code)
{
    auto setting = driver.state().languageProvider()->setLocale(code);
    co_await std::move(setting);
    auto settling = driver.settle(200ms);
    co_await std::move(settling);
}

QCoro::Task<> showScreen(SandboxDriver& driver, QString screen)
{
    driver.call(QString(), "replaceWith", {screen});
    // The screen it replaces lingers until its deferred deletion: a call made before then would
    // reach that one when both are the same screen.
    auto shown = driver.waitFor(
        [&driver, screen] {
            // Both objects are looked up again on each poll, since the replacement changes what
            // the names lead to. Without a navigator the wait just continues.
            QObject* navigator = driver.find("navigator");
            auto* current = navigator ? navigator->property("currentItem").value<QObject*>() : nullptr;
            return current && current->objectName() == screen && driver.find(screen) == current;
        },
        3000ms);
    co_await std::move(shown);
}

QCoro::Task<bool> signInThroughScreen(SandboxDriver& driver, QString email, QString password)
{
    AuthProvider* auth = driver.state().authProvider();
    // An empty message is what tells "no answer yet" from "refused". A notice left from an earlier
    // step would end the wait below at once.
    driver.setProperty("snackBar", "message", QString());
    driver.setProperty("loginEmail", "text", email);
    driver.setProperty("loginPassword", "text", password);
    driver.call("LoginScreen", "submit");
    // Signed in once the main screen has replaced the sign-in screen; refused once its notice shows.
    auto answered = driver.waitFor(
        [&driver, auth] {
            QObject* bar = driver.find("snackBar");
            const bool refused = bar && !bar->property("message").toString().isEmpty();
            // Being authenticated is not enough: the caller's next step needs the main screen to
            // exist.
            return (auth->isAuthenticated() && driver.find("MainScreen")) || refused;
        },
        8000ms);
    co_await std::move(answered);
    auto settling = driver.settle(300ms);
    co_await std::move(settling);
    // The answer comes from the provider and not from the wait, so a sign-in that gets neither
    // screen nor notice within 8 s still reports its real state.
    co_return auth->isAuthenticated();
}

QCoro::Task<bool> signInDemo(SandboxDriver& driver)
{
    AuthProvider* auth = driver.state().authProvider();
    if (auth->isAuthenticated())
        co_return true;
    // A sign-in screen that is already up is kept, which saves the replacement and the wait for
    // the old one's deletion.
    if (!driver.find("LoginScreen")) {
        auto toLogin = showScreen(driver, "LoginScreen");
        co_await std::move(toLogin);
    }
    auto signingIn = signInThroughScreen(driver, QString::fromLatin1(SandboxBackend::demoEmail),
                                         QString::fromLatin1(SandboxBackend::demoPassword));
    const bool signedIn = co_await std::move(signingIn);
    co_return signedIn;
}

QString tabName(int index)
{
    // Asks the shell's own controller, so the name waited for in showTab is the one the shell uses
    // for that index.
    return MainScreenController::fragmentFor(index);
}

QCoro::Task<> showTab(SandboxDriver& driver, int index)
{
    driver.state().navigationProvider()->setIndex(index);
    const QString fragment = tabName(index);
    // Waits for the view to exist, not for its content; only the help tab gets a further wait.
    auto shown = driver.waitFor([&driver, fragment] { return driver.find(fragment) != nullptr; }, 3000ms);
    co_await std::move(shown);
    if (fragment != QLatin1String(helpTab))
        co_return;
    // A fresh help tab fetches its questions after its first frame.
    auto fetched = driver.waitFor(
        [&driver] {
            // A controller that is not there yet counts as still loading.
            QObject* help = driver.find("helpController");
            return help && !help->property("isLoading").toBool();
        },
        5000ms);
    co_await std::move(fetched);
}

QCoro::Task<> shootPopup(SandboxDriver& driver, QString objectName, QString shotName)
{
    driver.call(objectName, "open");
    auto shooting = driver.shoot(shotName);
    co_await std::move(shooting);
    driver.call(objectName, "close");
    auto settling = driver.settle(300ms);
    co_await std::move(settling);
}

QCoro::Task<> shootDeepScan(SandboxDriver& driver, QString shotName)
{
    driver.call("helpController", "runDeepScan");
    // The dialog opens only once the scan has results, hence 30 s where opening the share dialog
    // gets 3 s.
    auto shown = driver.waitForOpened(QStringLiteral("deepScanResults"), 30000ms);
    co_await std::move(shown);
    auto shooting = driver.shoot(shotName);
    co_await std::move(shooting);
    driver.call("deepScanResults", "close");
    auto settling = driver.settle(300ms);
    co_await std::move(settling);
}

QCoro::Task<> shootRoute(SandboxDriver& driver, QString route, QString shotName)
{
    driver.call(QString(), "openRoute", {route});
    auto shooting = driver.shoot(shotName);
    co_await std::move(shooting);
    driver.call(QString(), "closeRoute");
    auto settling = driver.settle(300ms);
    co_await std::move(settling);
}

QCoro::Task<bool> shootVpnDiagnosticRun(SandboxDriver& driver, QString shotName)
{
    driver.call(QString(), "openRoute", {QStringLiteral("/vpn-diagnostic")});
    auto opened = driver.waitFor([&driver] { return driver.find("vpnDiagnostic") != nullptr; }, 3000ms);
    co_await std::move(opened);
    driver.call("vpnDiagnostic", "runDiagnostic");
    // Read straight after the call with no wait between, so the run must have filled its panel by
    // the time it returns. It also has to happen before the route closes, because the results are
    // read from the screen itself.
    const bool complete = everyEngineFileListed(driver.find("vpnDiagnostic"));
    auto shooting = driver.shoot(shotName);
    co_await std::move(shooting);
    driver.call(QString(), "closeRoute");
    // Waits until the screen is really gone, so that a later run cannot find this one by its name
    // and read its old results.
    auto closed = driver.waitFor([&driver] { return driver.find("vpnDiagnostic") == nullptr; }, 3000ms);
    co_await std::move(closed);
    co_return complete;
}

QCoro::Task<> shootQrCodeSaved(SandboxDriver& driver, QString shotName)
{
    driver.call("ShareDialog", "open");
    auto opened = driver.waitForOpened(QStringLiteral("ShareDialog"), 3000ms);
    co_await std::move(opened);
    driver.call("shareController", "saveQrCode");
    // The notice is the sign that the save has answered; shooting earlier would show the dialog
    // alone.
    auto noticed = driver.waitForOpened(QStringLiteral("snackBar"), 5000ms);
    co_await std::move(noticed);
    auto shooting = driver.shoot(shotName);
    co_await std::move(shooting);
    driver.call("snackBar", "close");
    driver.call("ShareDialog", "close");
    auto settling = driver.settle(300ms);
    co_await std::move(settling);
}

QCoro::Task<> shootSupportScreens(SandboxDriver& driver, QString code)
{
    // The language comes first because everything after it is shot in that language.
    auto language = setLanguage(driver, code);
    co_await std::move(language);

    // A fresh help tab, so that it fetches its questions in this language.
    auto home = showTab(driver, 0);
    // Leaving for tab 0 also matters when the help tab is already showing: setting the same index
    // again would not give a fresh one.
    co_await std::move(home);
    auto help = showTab(driver, helpTabIndex);
    co_await std::move(help);
    // The list makes its cards on its next layout.
    auto cards = driver.waitFor([&driver] { return driver.find("faqCard") != nullptr; }, 3000ms);
    co_await std::move(cards);
    driver.setProperty("faqCard", "expanded", true);
    auto helpShot = driver.shoot("help-" + code);
    co_await std::move(helpShot);

    // Has to run while the help tab is still showing, since the scan is started on that tab's
    // controller.
    auto scan = shootDeepScan(driver, "deep-scan-" + code);
    co_await std::move(scan);

    auto share = shootPopup(driver, "ShareDialog", "share-dialog-" + code);
    co_await std::move(share);
    auto saved = shootQrCodeSaved(driver, "share-saved-" + code);
    co_await std::move(saved);

    auto diagnostic = shootVpnDiagnosticRun(driver, "vpn-diagnostic-" + code);
    co_await std::move(diagnostic);
}

} // namespace ShellSteps
