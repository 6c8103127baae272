/*
 * Opens the connect gate's dialogs straight in the sandbox window, without a connect attempt
 * behind them, and shoots and closes them in turn. A request naming the view, its properties and
 * whether it can be dismissed is opened, the dialog is found by its object name, shot, and closed
 * until the object is gone. Looks that depend on an answer are made by giving the dialog's own
 * controller or model a scripted call that waits, refuses, throws or comes back empty. That object
 * is a child of the dialog and goes away with it, so no script has to be taken back.
 */
#include "ConnectionDialogScreenshots.h"

#include "SandboxDriver.h"
#include "base/Async.h"
#include "ui/connection/CheckinDialogController.h"
#include "ui/connection/ConnectionFlowTexts.h"
#include "ui/connection/UpgradePlanModel.h"
#include "ui/seams/WindowDialogHost.h"

#include <QVariantList>
#include <stdexcept>

namespace {

// An account at its limit, 2 of 2 devices in use. The second entry has no last_used_at, so the
// dialog is also seen with a device lacking that date.
QVariantMap connectionShotDevices()
{
    const QVariantList devices = {
        QVariantMap{{"device_name", "Office PC"}, {"email", "demo@quorvia.app"}, {"last_used_at", "2024-05-01 09:30"}},
        QVariantMap{{"device_name", "Home Laptop"}, {"email", "demo@quorvia.app"}},
    };
    return {{"success", true}, {"current_devices", 2}, {"max_devices", 2}, {"can_connect", false},
            {"connected_devices", devices}};
}

// Returns the dialog as the driver finds it after the wait, or null when there is none; the
// pointer is good until connectionShotClose.
QCoro::Task<QObject*> connectionShotOpen(SandboxDriver& driver, DialogRequest request, QString objectName)
{
    driver.call(QString(), "openScreenDialog", {WindowDialogHost::viewFile(request.view), request.properties, request.dismissible});
    auto opened = driver.waitForOpened(objectName, 3000ms);
    co_await std::move(opened);
    co_return driver.find(objectName);
}

QCoro::Task<> connectionShotClose(SandboxDriver& driver, QString objectName)
{
    driver.call(objectName, "close");
    // Waits for the object to be gone, not just hidden: the alerts share the object name
    // ConnectionFlowDialog, and one still closing would be taken for the next.
    auto gone = driver.waitFor([&driver, objectName] { return driver.find(objectName) == nullptr; }, 3000ms);
    co_await std::move(gone);
}

QCoro::Task<> connectionShot(SandboxDriver& driver, DialogRequest request, QString objectName, QString name)
{
    auto opening = connectionShotOpen(driver, std::move(request), objectName);
    co_await std::move(opening);
    auto shooting = driver.shoot(name);
    co_await std::move(shooting);
    auto closing = connectionShotClose(driver, objectName);
    co_await std::move(closing);
}

// The check-in dialog while its check-in runs, then refused by the backend.
QCoro::Task<> connectionShotCheckin(SandboxDriver& driver, QString code)
{
    auto opening = connectionShotOpen(driver, {"CheckinDialog", {}, false}, "CheckinDialog");
    QObject* dialog = co_await std::move(opening);
    auto shooting = driver.shoot("checkin-dialog-" + code);
    co_await std::move(shooting);
    // If the dialog or its controller is missing, the idle shot is the one picture taken.
    auto* controller = dialog ? dialog->findChild<CheckinDialogController*>("checkinDialogController") : nullptr;
    if (controller) {
        Async::Completer<> release;
        // The check-in now hangs on the completer, which holds the busy look until complete()
        // below. The lambda works on a copy, so copies have to share one state. The second seam
        // keeps its default.
        controller->setSeams({[release]() -> QCoro::Task<std::optional<CheckinResponse>> {
                                  auto waiting = release.wait();
                                  co_await std::move(waiting);
                                  CheckinResponse refused;
                                  refused.message = QStringLiteral("You can check in again in 3 hours.");
                                  co_return refused;
                              },
                              {}});
        controller->performCheckin();
        auto busy = driver.shoot("checkin-dialog-busy-" + code);
        co_await std::move(busy);
        release.complete();
        auto refused = driver.shoot("checkin-dialog-refused-" + code);
        co_await std::move(refused);
    }
    auto closing = connectionShotClose(driver, "CheckinDialog");
    co_await std::move(closing);
}

QCoro::Task<Json> connectionShotNeverAnswers(QString)
{
    // Nothing completes this completer, so the wait has no end and the model stays in its loading
    // state for the shot; the co_return is not reached.
    Async::Completer<> never;
    auto waiting = never.wait();
    co_await std::move(waiting);
    co_return Json();
}

QCoro::Task<Json> connectionShotFails(QString)
{
    throw std::runtime_error("Connection refused");
    // Not reached, but this co_return is what makes the function a coroutine: without it the
    // exception would leave the call itself instead of surfacing where the task is awaited.
    co_return Json();
}

QCoro::Task<Json> connectionShotNoPlans(QString)
{
    co_return Json{{"success", true}, {"data", Json::array()}};
}

// One state of the upgrade-plan dialog: the plans come from `fetch`, or from the backend.
QCoro::Task<> connectionShotPlans(SandboxDriver& driver, UpgradePlanModel::Fetch fetch, QString name)
{
    auto opening = connectionShotOpen(driver, {"UpgradePlanDialog", {}, false}, "UpgradePlanDialog");
    QObject* dialog = co_await std::move(opening);
    auto* model = dialog ? dialog->findChild<UpgradePlanModel*>("upgradePlanModel") : nullptr;
    // A given fetch is set and loaded with no wait for the state to leave "loading", because
    // connectionShotNeverAnswers would use up the whole 5 seconds. Without one, the model keeps
    // its own fetch and its answer is waited for.
    if (model && fetch) {
        model->setFetch(std::move(fetch));
        model->load();
    } else if (model) {
        auto settled = driver.waitFor([model] { return model->state() != QLatin1String("loading"); }, 5000ms);
        co_await std::move(settled);
    }
    auto shooting = driver.shoot(name);
    co_await std::move(shooting);
    auto closing = connectionShotClose(driver, "UpgradePlanDialog");
    co_await std::move(closing);
}

} // namespace

QCoro::Task<> ConnectionDialogScreenshots::run(SandboxDriver& driver, QString code)
{
    using ConnectionFlowTexts::Alert;
    // Just "zh" selects the Chinese alert texts; another code gets the English ones. The other
    // dialogs follow the app's current language, which the caller has to have set to match.
    const bool chinese = code == QLatin1String("zh");
    const QList<QPair<Alert, QString>> alerts = {{Alert::fullVpnMode, "full-vpn-mode"},
                                                 {Alert::premiumCheckin, "premium-checkin"},
                                                 {Alert::premiumTimeUsedUp, "premium-time-used-up"},
                                                 {Alert::checkinRequired, "checkin-required"},
                                                 {Alert::signedOut, "signed-out"}};
    for (const auto& [alert, name] : alerts) {
        auto shot = connectionShot(driver, ConnectionFlowTexts::alert(alert, chinese), "ConnectionFlowDialog", name + "-" + code);
        co_await std::move(shot);
    }
    auto checkin = connectionShotCheckin(driver, code);
    co_await std::move(checkin);
    auto devices = connectionShot(driver, {"DeviceLimitDialog", {{"response", connectionShotDevices()}}, true},
                                  "DeviceLimitDialog", "device-limit-" + code);
    co_await std::move(devices);
    auto overLimit = connectionShot(driver,
                                    {"DeviceLimitDialog", {{"response", QVariantMap{{"current_devices", 3}, {"max_devices", 2}}}}, true},
                                    "DeviceLimitDialog", "device-limit-over-" + code);
    co_await std::move(overLimit);
    auto timeLimit = connectionShot(driver, {"TimeLimitReachedDialog", {{"canCheckIn", true}}, false}, "TimeLimitReachedDialog",
                                    "time-limit-" + code);
    co_await std::move(timeLimit);
    auto noCheckin = connectionShot(driver, {"TimeLimitReachedDialog", {{"canCheckIn", false}}, false},
                                    "TimeLimitReachedDialog", "time-limit-no-checkin-" + code);
    co_await std::move(noCheckin);

    auto loading = connectionShotPlans(driver, connectionShotNeverAnswers, "upgrade-plans-loading-" + code);
    co_await std::move(loading);
    auto failed = connectionShotPlans(driver, connectionShotFails, "upgrade-plans-failed-" + code);
    co_await std::move(failed);
    auto empty = connectionShotPlans(driver, connectionShotNoPlans, "upgrade-plans-empty-" + code);
    co_await std::move(empty);
    // The empty fetch selects the other branch of connectionShotPlans, so this shot shows the
    // plans the sandbox backend lists.
    auto listing = connectionShotPlans(driver, {}, "upgrade-plans-" + code);
    co_await std::move(listing);
}

// Switches neither theme nor language: the caller sets the dark theme and English first, to match
// the names. connectionShotCheckin gets "dark-en" as its code, which gives
// "checkin-dialog-dark-en" and the like.
QCoro::Task<> ConnectionDialogScreenshots::runDark(SandboxDriver& driver)
{
    auto alert = connectionShot(driver, ConnectionFlowTexts::alert(ConnectionFlowTexts::Alert::fullVpnMode, false),
                                "ConnectionFlowDialog", "dark-full-vpn-mode-en");
    co_await std::move(alert);
    auto checkin = connectionShotCheckin(driver, "dark-en");
    co_await std::move(checkin);
    auto devices = connectionShot(driver, {"DeviceLimitDialog", {{"response", connectionShotDevices()}}, true},
                                  "DeviceLimitDialog", "dark-device-limit-en");
    co_await std::move(devices);
    auto timeLimit = connectionShot(driver, {"TimeLimitReachedDialog", {{"canCheckIn", true}}, false}, "TimeLimitReachedDialog",
                                    "dark-time-limit-en");
    co_await std::move(timeLimit);
    auto listing = connectionShotPlans(driver, {}, "dark-upgrade-plans-en");
    co_await std::move(listing);
}
