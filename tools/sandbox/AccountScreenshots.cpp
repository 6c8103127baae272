#include "AccountScreenshots.h"

#include "SandboxDriver.h"
#include "ShellSteps.h"

namespace {

constexpr int vouchersScreenshotTab = 5;
constexpr int profileScreenshotTab = 6;

QCoro::Task<> shootAndClose(SandboxDriver& driver, QString popup, QString shotName)
{
    auto opened = driver.waitForOpened(popup, 3000ms);
    co_await std::move(opened);
    auto shooting = driver.shoot(shotName);
    co_await std::move(shooting);
    driver.call(popup, "close");
    auto gone = driver.waitFor(
        [&driver, popup] {
            QObject* dialog = driver.find(popup);
            return !dialog || !dialog->property("visible").toBool();
        },
        3000ms);
    co_await std::move(gone);
}

} // namespace

namespace AccountScreenshots {

QCoro::Task<> runSignedOut(SandboxDriver& driver, QString code)
{
    driver.setProperty("loginEmail", "text", QString());
    driver.setProperty("loginPassword", "text", QString());
    driver.call("LoginScreen", "submit");
    auto errors = driver.shoot("sign-in-errors-" + code);
    co_await std::move(errors);

    driver.call("forgotPasswordDialog", "open");
    auto reset = shootAndClose(driver, "forgotPasswordDialog", "forgot-password-" + code);
    co_await std::move(reset);

    driver.call(QString(), "pushView", {QStringLiteral("screens/auth/RegisterScreen.qml")});
    auto shown = driver.waitFor([&driver] { return driver.find("RegisterScreen") != nullptr; }, 3000ms);
    co_await std::move(shown);
    auto settling = driver.settle(1300ms);
    co_await std::move(settling);
    auto registration = driver.shoot("register-" + code);
    co_await std::move(registration);
    driver.setProperty("registerEmail", "text", QStringLiteral("ann@example"));
    driver.setProperty("registerPassword", "text", QStringLiteral("12345"));
    driver.call("RegisterScreen", "submit");
    auto registerErrors = driver.shoot("register-errors-" + code);
    co_await std::move(registerErrors);
    driver.call(QString(), "closeRoute");
    auto back = driver.settle(500ms);
    co_await std::move(back);
}

QCoro::Task<bool> openDeviceManager(SandboxDriver& driver)
{
    auto profile = ShellSteps::showTab(driver, profileScreenshotTab);
    co_await std::move(profile);
    driver.call("profileController", "showDeviceManager");
    auto opened = driver.waitForOpened("DeviceManagerDialog", 3000ms);
    co_await std::move(opened);
    auto listed = driver.waitFor(
        [&driver] {
            QObject* devices = driver.find("deviceManagerController");
            return devices && !devices->property("isLoading").toBool();
        },
        5000ms);
    co_return co_await std::move(listed);
}

QCoro::Task<> runSignedIn(SandboxDriver& driver, QString code)
{
    auto profile = ShellSteps::showTab(driver, profileScreenshotTab);
    co_await std::move(profile);
    driver.setProperty("ProfileFragment", "isEditing", true);
    driver.setProperty("ProfileFragment", "isChangingPassword", true);
    driver.setProperty("profileNameField", "text", QStringLiteral("A"));
    driver.setProperty("profileNewPassword", "text", QStringLiteral("abcdefgh"));
    driver.call("ProfileFragment", "save");
    auto editing = driver.shoot("profile-editing-" + code);
    co_await std::move(editing);

    auto devices = openDeviceManager(driver);
    co_await std::move(devices);
    auto deviceShot = driver.shoot("device-manager-" + code);
    co_await std::move(deviceShot);
    driver.call("deviceRemove_phone-1", "clicked");
    auto confirm = shootAndClose(driver, "ConnectionFlowDialog", "remove-device-" + code);
    co_await std::move(confirm);
    driver.call("DeviceManagerDialog", "close");
    auto closed = driver.settle(300ms);
    co_await std::move(closed);

    auto fresh = ShellSteps::showTab(driver, 0);
    co_await std::move(fresh);
    auto again = ShellSteps::showTab(driver, profileScreenshotTab);
    co_await std::move(again);
    driver.call("profileController", "logout");
    auto logout = shootAndClose(driver, "ConnectionFlowDialog", "profile-logout-" + code);
    co_await std::move(logout);

    auto vouchers = ShellSteps::showTab(driver, vouchersScreenshotTab);
    co_await std::move(vouchers);
    auto loaded = driver.waitFor(
        [&driver] {
            QObject* list = driver.find("vouchersController");
            return list && !list->property("isLoading").toBool();
        },
        5000ms);
    co_await std::move(loaded);
    driver.call("voucherCopy", "clicked");
    auto copied = driver.shoot("vouchers-copied-" + code);
    co_await std::move(copied);
}

} // namespace AccountScreenshots
