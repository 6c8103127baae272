/*
 * Drives the running sandbox window through the account screens and takes a named picture at each
 * stop. The steps run one after another on a single window, so each starts from what the one
 * before left. Where the backend cannot give a state, a controller found by its object name gets
 * scripted seams, is told to load or connect, is shot, and then gets its default seams back. The
 * waits are bounded and most of their results are dropped, so a screen that does not arrive costs
 * a wrong picture, not a hang.
 */
#include "AccountScreenshots.h"

#include "SandboxDriver.h"
#include "ShellSteps.h"
#include "support/FakeAccountActions.h"
#include "support/FakePreLoginTunnel.h"
#include "ui/account/DeviceManagerController.h"
#include "ui/signin/PreLoginTunnelController.h"
#include "ui/account/VouchersController.h"

namespace {

// Tab positions as ShellSteps::showTab counts them, from 0 for the home tab; they have to follow
// the shell's own tab order.
constexpr int vouchersScreenshotTab = 5;
constexpr int profileScreenshotTab = 6;

// The caller has already asked the popup to open; this waits until it has. The strings are taken
// by value because the coroutine still needs them after it suspends, when a caller's temporary may
// be gone.
QCoro::Task<> shootAndClose(SandboxDriver& driver, QString popup, QString shotName)
{
    auto opened = driver.waitForOpened(popup, 3000ms);
    co_await std::move(opened);
    auto shooting = driver.shoot(shotName);
    co_await std::move(shooting);
    driver.call(popup, "close");
    auto gone = driver.waitFor(
        [&driver, popup] {
            // A popup counts as gone when it is destroyed or merely hidden, so dialogs that stay
            // alive after their close work too.
            QObject* dialog = driver.find(popup);
            return !dialog || !dialog->property("visible").toBool();
        },
        3000ms);
    co_await std::move(gone);
}

// The banner's connecting and connected looks. The sandbox has no built-in pre-login servers,
// so a scripted tunnel stands in for the VPN controller while the two shots are taken.
QCoro::Task<> shootPreLoginBanner(SandboxDriver& driver, QString code)
{
    auto* controller = qobject_cast<PreLoginTunnelController*>(driver.find("loginTunnel"));
    if (!controller)
        co_return;
    auto* tunnel = new FakePreLoginTunnel(controller);
    // Set before connectTunnel(), so the fake's connect stays pending and the connecting look
    // stands still for its shot until release.complete().
    tunnel->holdConnect = true;
    controller->setSeams({.tunnel = tunnel, .signedIn = [] { return false; }});
    controller->connectTunnel();
    auto connecting = driver.shoot("sign-in-tunnel-connecting-" + code);
    co_await std::move(connecting);
    tunnel->release.complete();
    auto up = driver.waitFor([controller] { return controller->bannerState() == QLatin1String("connected"); }, 3000ms);
    co_await std::move(up);
    auto connected = driver.shoot("sign-in-tunnel-connected-" + code);
    co_await std::move(connected);
    controller->disconnectTunnel();
    // The controller has to be off again before the default seams return; otherwise the disconnect
    // could still be running on the fake while it is swapped out.
    auto off = driver.waitFor([controller] { return controller->bannerState() == QLatin1String("off"); }, 3000ms);
    co_await std::move(off);
    controller->setSeams({});
}

// The device manager when the list call throws: its message and Retry.
QCoro::Task<> shootDeviceManagerError(SandboxDriver& driver, QString code)
{
    auto* devices = qobject_cast<DeviceManagerController*>(driver.find("deviceManagerController"));
    if (!devices)
        co_return;
    auto failing = std::make_shared<FakeAccountActions>();
    // Raised before load(), whose list call then throws and leaves its message in error().
    failing->throws = true;
    devices->setSeams({.account = failing});
    devices->load();
    auto failed = driver.waitFor([devices] { return !devices->isLoading() && !devices->error().isEmpty(); }, 3000ms);
    co_await std::move(failed);
    auto shot = driver.shoot("device-manager-error-" + code);
    co_await std::move(shot);
    // The default account calls return and the list is fetched again, because runSignedIn next
    // clicks the remove button of a device in it.
    devices->setSeams({});
    devices->load();
    auto listed = driver.waitFor([devices] { return !devices->isLoading(); }, 5000ms);
    co_await std::move(listed);
}

// The vouchers tab when the backend has no voucher for the account.
QCoro::Task<> shootVouchersEmpty(SandboxDriver& driver, QString code)
{
    auto* vouchers = qobject_cast<VouchersController*>(driver.find("vouchersController"));
    if (!vouchers)
        co_return;
    // The copy notice of the shot before ends first.
    auto noticeGone = driver.waitFor(
        [&driver] {
            QObject* snack = driver.find("snackBar");
            return !snack || !snack->property("visible").toBool();
        },
        3000ms);
    co_await std::move(noticeGone);
    // A successful answer with an empty data array, so the tab shows its empty look rather than a
    // failure.
    vouchers->setSeams({.fetch = [](QString) -> QCoro::Task<Json> { co_return Json{{"success", true}, {"data", Json::array()}}; }});
    vouchers->load();
    // cards() must be empty as well, since the cards of the earlier load may still be there when
    // the wait begins.
    auto emptied = driver.waitFor([vouchers] { return !vouchers->isLoading() && vouchers->cards().isEmpty(); }, 3000ms);
    co_await std::move(emptied);
    auto shot = driver.shoot("vouchers-empty-" + code);
    co_await std::move(shot);
    vouchers->setSeams({});
    vouchers->load();
    auto loaded = driver.waitFor([vouchers] { return !vouchers->isLoading(); }, 5000ms);
    co_await std::move(loaded);
}

} // namespace

namespace AccountScreenshots {

// Expects the sign-in screen in front and returns to it at the end by closing the registration
// route.
QCoro::Task<> runSignedOut(SandboxDriver& driver, QString code)
{
    auto banner = shootPreLoginBanner(driver, code);
    co_await std::move(banner);
    // Text left in the fields by an earlier step is cleared, so submit() meets two empty fields
    // and brings out their messages.
    driver.setProperty("loginEmail", "text", QString());
    driver.setProperty("loginPassword", "text", QString());
    driver.call("LoginScreen", "submit");
    auto errors = driver.shoot("sign-in-errors-" + code);
    co_await std::move(errors);

    driver.call("forgotPasswordDialog", "open");
    auto reset = shootAndClose(driver, "forgotPasswordDialog", "forgot-password-" + code);
    co_await std::move(reset);

    driver.call(QString(), "pushView", {QStringLiteral("signin/RegisterScreen.qml")});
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
    // The smallest window: the fields scroll inside the card, the create button stays in view.
    const QSize size = driver.window()->size();
    driver.window()->resize(800, 600);
    auto small = driver.settle(300ms);
    co_await std::move(small);
    auto registerSmall = driver.shoot("register-800x600-" + code);
    co_await std::move(registerSmall);
    // The mismatch corrected: its message goes at once.
    driver.setProperty("registerPassword", "text", QStringLiteral("secret1"));
    // The two passwords differ in their last character, so this submit raises the mismatch message
    // that the next change has to clear.
    driver.setProperty("registerConfirmPassword", "text", QStringLiteral("secret2"));
    driver.call("RegisterScreen", "submit");
    // No second submit() follows: the shot shows that the edit by itself takes the message away.
    driver.setProperty("registerConfirmPassword", "text", QStringLiteral("secret1"));
    auto corrected = driver.settle(300ms);
    co_await std::move(corrected);
    auto registerCorrected = driver.shoot("register-corrected-800x600-" + code);
    co_await std::move(registerCorrected);
    driver.window()->resize(1920, 1080);
    auto wide = driver.settle(300ms);
    co_await std::move(wide);
    auto registerWide = driver.shoot("register-wide-" + code);
    co_await std::move(registerWide);
    // The size from before the 800x600 and 1920x1080 shots comes back, so later pictures are taken
    // at the usual one.
    driver.window()->resize(size);
    driver.call(QString(), "closeRoute");
    auto back = driver.settle(500ms);
    co_await std::move(back);
}

// The result tells whether the list finished loading within 5 seconds; the dialog's own opening is
// waited for but not reported. An account has to be signed in, with the shell and its tabs in
// view.
QCoro::Task<bool> openDeviceManager(SandboxDriver& driver)
{
    auto profile = ShellSteps::showTab(driver, profileScreenshotTab);
    co_await std::move(profile);
    driver.call("profileController", "showDeviceManager");
    auto opened = driver.waitForOpened("DeviceManagerDialog", 3000ms);
    co_await std::move(opened);
    auto listed = driver.waitFor(
        [&driver] {
            // Looked up on each poll, so a controller that is created late is still found; until
            // then the answer is "not yet".
            QObject* devices = driver.find("deviceManagerController");
            return devices && !devices->property("isLoading").toBool();
        },
        5000ms);
    co_return co_await std::move(listed);
}

QCoro::Task<> runSignedIn(SandboxDriver& driver, QString code)
{
    // A notice of the screens shot before would stand over these.
    if (driver.find("snackBar"))
        driver.call("snackBar", "close");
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
    auto deviceError = shootDeviceManagerError(driver, code);
    co_await std::move(deviceError);
    // Needs the list that shootDeviceManagerError loaded again at its end, since the button
    // belongs to the entry phone-1.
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
    // Just the confirmation is wanted. It is closed without being answered, because the vouchers
    // steps below still need the session.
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
    auto empty = shootVouchersEmpty(driver, code);
    co_await std::move(empty);
}

} // namespace AccountScreenshots
