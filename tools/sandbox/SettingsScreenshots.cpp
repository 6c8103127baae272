/*
 * Opens screens and dialogs by object name, waits until they are ready, shoots them and closes
 * them again. run() chains the steps for one language, moving from the settings tab to the news
 * tab and, for English, on to the dashboard. It does not switch the language itself: the code goes
 * into the shot names and decides whether the English-only end is run.
 */
#include "SettingsScreenshots.h"

#include "SandboxDriver.h"
#include "ShellSteps.h"

#include <algorithm>

namespace {

constexpr int settingsScreenshotTab = 7;
constexpr int newsScreenshotTab = 3;

// The strings are taken by value because callers pass temporaries such as "dns-dialog-" + suffix
// and await the task one statement later, when a reference to them would dangle.
QCoro::Task<> shootSettingsDialog(SandboxDriver& driver, const char* opener, QString dialog, QString shotName)
{
    driver.call("settingsController", opener);
    auto opened = driver.waitForOpened(dialog, 3000ms);
    co_await std::move(opened);
    auto shooting = driver.shoot(shotName);
    co_await std::move(shooting);
    driver.call(dialog, "close");
    // The routing and DNS dialogs share one object name. Without this wait, the search for the
    // second could find the first while it is still closing.
    auto gone = driver.waitFor([&driver, dialog] { return driver.find(dialog) == nullptr; }, 3000ms);
    co_await std::move(gone);
}

// The tab scrolled to its end, where the security card with the red Reset App row is.
QCoro::Task<> shootSettingsEnd(SandboxDriver& driver, QString shotName)
{
    auto entered = driver.settle(900ms); // the tab's entry animation
    co_await std::move(entered);
    QObject* scroll = driver.find("settingsScroll");
    // The flickable inside the scroll view holds the position. Its end is the content height minus
    // the visible height: 1400 in a view of 600 gives 800. Content shorter than the view, say 400,
    // would give -200 and is held at 0.
    QObject* flickable = scroll ? scroll->property("contentItem").value<QObject*>() : nullptr;
    if (flickable)
        flickable->setProperty("contentY", std::max(0.0, flickable->property("contentHeight").toDouble()
                                                             - flickable->property("height").toDouble()));
    auto shooting = driver.shoot(shotName);
    co_await std::move(shooting);
    if (flickable)
        flickable->setProperty("contentY", 0.0);
}

} // namespace

namespace SettingsScreenshots {

QCoro::Task<> shootTwoFactorPage(SandboxDriver& driver, QString shotName)
{
    driver.call("securityTile", "clicked");
    // The controller may not exist yet just after the click, so it is tested for null before its
    // loading flag is read.
    auto loaded = driver.waitFor(
        [&driver] {
            QObject* page = driver.find("antiLostController");
            return page && !page->property("isLoading").toBool();
        },
        5000ms);
    co_await std::move(loaded);
    auto shooting = driver.shoot(shotName);
    co_await std::move(shooting);
    driver.call("antiLostBack", "clicked");
    auto closed = driver.waitFor([&driver] { return driver.find("AntiLostFragment") == nullptr; }, 3000ms);
    co_await std::move(closed);
}

QCoro::Task<> shootRadioDialogs(SandboxDriver& driver, QString suffix)
{
    auto routing = shootSettingsDialog(driver, "showRoutingModeDialog", "SettingsRadioDialog", "routing-mode-dialog-" + suffix);
    co_await std::move(routing);
    auto dns = shootSettingsDialog(driver, "showDnsDialog", "SettingsRadioDialog", "dns-dialog-" + suffix);
    co_await std::move(dns);
}

QCoro::Task<> run(SandboxDriver& driver, QString code)
{
    auto settings = ShellSteps::showTab(driver, settingsScreenshotTab);
    co_await std::move(settings);
    auto end = shootSettingsEnd(driver, "settings-end-" + code);
    co_await std::move(end);
    auto radios = shootRadioDialogs(driver, code);
    co_await std::move(radios);
    auto custom = shootSettingsDialog(driver, "showCustomDnsDialog", "CustomDnsDialog", "custom-dns-dialog-" + code);
    co_await std::move(custom);
    auto reset = shootSettingsDialog(driver, "showResetDialog", "ConnectionFlowDialog", "reset-app-dialog-" + code);
    co_await std::move(reset);

    // The dialogs above leave the settings tab in place, and the two-factor page is opened from
    // there, so this has to come before the switch to the news tab.
    auto twoFactor = shootTwoFactorPage(driver, "two-factor-" + code);
    co_await std::move(twoFactor);

    auto news = ShellSteps::showTab(driver, newsScreenshotTab);
    co_await std::move(news);
    // The cards can arrive after the tab is shown, and the first one must exist before it can be
    // expanded.
    auto listed = driver.waitFor([&driver] { return driver.find("newsCard0") != nullptr; }, 5000ms);
    co_await std::move(listed);
    driver.setProperty("newsCard0", "expanded", true);
    auto opened = driver.shoot("news-opened-" + code);
    co_await std::move(opened);

    // The ZUNO information exists in English only.
    if (code != QLatin1String("en"))
        co_return;
    driver.call(QString(), "openRoute", {QStringLiteral("/user_dashboard")});
    auto dashboard = driver.waitFor(
        [&driver] {
            QObject* page = driver.find("dashboardController");
            return page && !page->property("isLoading").toBool();
        },
        5000ms);
    co_await std::move(dashboard);
    driver.call("dashboardController", "showZunoInfo");
    auto info = driver.waitForOpened(QStringLiteral("ZunoInfoDialog"), 3000ms);
    co_await std::move(info);
    auto zuno = driver.shoot("zuno-info");
    co_await std::move(zuno);
    // Closed from the top down, the dialog before the route beneath it, with a short pause so that
    // the next step does not start during the closing.
    driver.call("ZunoInfoDialog", "close");
    driver.call(QString(), "closeRoute");
    auto settling = driver.settle(300ms);
    co_await std::move(settling);
}

} // namespace SettingsScreenshots
