#include "Sandbox.h"
#include "SandboxDriver.h"
#include "ShellScreenshots.h"
#include "XvfbRelaunch.h"
#include "app/QuorviaApplication.h"
#include "base/Async.h"
#include "base/ThreadEventLoops.h"
#include "support/QmlWarnings.h"
#include "ui/shell/QuorviaApp.h"

#include <QApplication>
#include <QDir>
#include <QQuickWindow>
#include <cstdio>

namespace {

QCoro::Task<> shootAll(QuorviaApp& app, Sandbox& sandbox, QString folder)
{
    SandboxDriver driver(app.window(), app.state(), folder);
    auto shooting = ShellScreenshots::run(driver, sandbox.backend());
    const bool complete = co_await std::move(shooting);
    std::printf("%lld screenshots in %s\n", static_cast<long long>(driver.shots().size()), qPrintable(folder));
    std::fflush(stdout);
    const bool warned = QmlWarnings::printCollected();
    sandbox.end(driver.shots().isEmpty() || warned || !complete ? 1 : 0);
}

} // namespace

// Renders every shell screen and dialog in English and Chinese (and the dark theme once)
// into one folder: quorvia-screenshots [folder], by default ./screenshots. Always under Xvfb,
// so that the pictures do not depend on the desktop it runs on. Exit code 1 when a shot failed,
// a screen showed the engines missing, or the views printed any QML warning.
int main(int argc, char** argv)
{
    if (!XvfbRelaunch::isUnderXvfb()) {
        XvfbRelaunch::relaunch(argc, argv);
        std::fprintf(stderr, "xvfb-run could not be started (bash scripts/install-deps.sh installs it)\n");
        return 1;
    }
    ThreadEventLoops::preferQtLoopsOnThreads();
    QApplication app(argc, argv);
    app.setApplicationName("Quorvia");
    app.setOrganizationName("Quorvia");
    app.setApplicationVersion("1.0.152");
    const QString folder = QDir(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("screenshots")).absolutePath();

    // Any QML warning of the run fails it (printed at its end).
    QmlWarnings::install();
    Sandbox sandbox;
    sandbox.install(true);
    return QuorviaApplication::run(
        app, sandbox.environment([&sandbox, folder](QuorviaApp& client) { Async::fireAndForget(shootAll(client, sandbox, folder)); }));
}
