/*
 * Walks the sandbox window through sizes, tabs, focus and account states and shoots each one. The
 * coroutines share the driver's single window, so each awaits a step before starting the next and
 * ends on the home tab. What a shot needed changed, such as the window size, the focus or the
 * backend's group answer, is put back for the shots that follow.
 */
#include "HomeServerScreenshots.h"

#include "SandboxDriver.h"
#include "ShellSteps.h"
#include "providers/account/UserGroupProvider.h"
#include "support/backend/FakeBackend.h"
#include "support/backend/SandboxBackend.h"
#include "ui/state/QuorviaAppState.h"

#include <QQuickItem>
#include <QQuickWindow>
#include <QSize>

namespace HomeServerScreenshots {

QCoro::Task<> run(SandboxDriver& driver, QString suffix)
{
    QQuickWindow* window = driver.window();
    // Read before the loop, which resizes the window twice; the focus shots below are taken at
    // this size again.
    const QSize original = window->size();
    // 760 by 1000 keeps one home column (not wider than 800, nor than high); 1200 by 800 two.
    const QList<QPair<QString, QSize>> layouts = {{QStringLiteral("one-column"), QSize(760, 1000)},
                                                  {QStringLiteral("two-column"), QSize(1200, 800)}};
    for (const auto& [layout, size] : layouts) {
        window->resize(size);
        for (const auto& [index, view] : {QPair<int, QString>{0, QStringLiteral("home")}, {1, QStringLiteral("servers")}}) {
            auto tab = ShellSteps::showTab(driver, index);
            co_await std::move(tab);
            auto shot = driver.shoot(QStringLiteral("%1-%2-%3").arg(view, layout, suffix));
            co_await std::move(shot);
        }
    }
    window->resize(original);
    auto home = ShellSteps::showTab(driver, 0);
    co_await std::move(home);
    // The keyboard's mark on the two controls of the tab that draw themselves, once the tab
    // has faded in.
    auto shown = driver.settle(900ms);
    co_await std::move(shown);
    for (const QString& control : {QStringLiteral("connectionButtonTapArea"), QStringLiteral("selectedServerCard")}) {
        // A control that isn't found, or isn't a QQuickItem, gives null here: the focus then stays
        // where it was, and the shot is still taken.
        if (auto* item = qobject_cast<QQuickItem*>(driver.find(control)))
            item->forceActiveFocus(Qt::TabFocusReason);
        auto shot = driver.shoot(QStringLiteral("home-focus-%1-%2").arg(control, suffix));
        co_await std::move(shot);
    }
    // Takes the focus off the server card, so its mark doesn't show in later shots.
    window->contentItem()->forceActiveFocus();
}

QCoro::Task<> shootThrottled(SandboxDriver& driver, FakeBackend& backend, QString suffix)
{
    UserGroupProvider* group = driver.state().userGroupProvider();
    backend.setAnswer(FakeBackend::admin("/api/user_groups/check"),
                      FakeBackend::Answer::json({{"success", true},
                                                 {"user_group", "premium"},
                                                 {"needs_checkin", false},
                                                 {"speed_throttled", true},
                                                 {"throttled_speed_kbps", 2000}}));
    auto home = ShellSteps::showTab(driver, 0);
    co_await std::move(home);
    // Runs after the answer is replaced, so this check is the one that brings the throttled state
    // to the provider.
    auto throttling = group->checkUserGroup();
    co_await std::move(throttling);
    auto settling = driver.settle();
    co_await std::move(settling);
    auto shot = driver.shoot(QStringLiteral("home-throttled-") + suffix);
    co_await std::move(shot);
    SandboxBackend::answerAccountGroups(backend);
    // Replacing the answer alone would leave the provider with the throttled result; a second
    // check reads the restored one.
    auto restoring = group->checkUserGroup();
    co_await std::move(restoring);
}

QCoro::Task<> shootDrawerOverSettings(SandboxDriver& driver, QString suffix)
{
    auto settings = ShellSteps::showTab(driver, 7);
    co_await std::move(settings);
    // Opened once the settings tab is showing, so that its row is the selected one.
    driver.call("MainScreen", "openDrawer");
    auto shot = driver.shoot(QStringLiteral("drawer-settings-selected-") + suffix);
    co_await std::move(shot);
    driver.call("drawer", "close");
    auto home = ShellSteps::showTab(driver, 0);
    co_await std::move(home);
}

} // namespace HomeServerScreenshots
