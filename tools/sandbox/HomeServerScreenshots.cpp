#include "HomeServerScreenshots.h"

#include "SandboxDriver.h"
#include "ShellSteps.h"

#include <QQuickWindow>
#include <QSize>

namespace HomeServerScreenshots {

QCoro::Task<> run(SandboxDriver& driver, QString suffix)
{
    QQuickWindow* window = driver.window();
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
}

} // namespace HomeServerScreenshots
