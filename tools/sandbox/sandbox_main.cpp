/*
 * Starts the client on the sandbox's environment and, for a tour, hooks a coroutine onto the
 * callback that receives the running app. The display is settled first, because a relaunch
 * replaces the whole process and would throw away anything set up before it. The tour then runs
 * within the application's event loop and hands its exit code to the sandbox when it is done.
 */
#include "Sandbox.h"
#include "SandboxDriver.h"
#include "SandboxNetwork.h"
#include "SandboxTour.h"
#include "XvfbRelaunch.h"
#include "app/QuorviaApplication.h"
#include "base/Async.h"
#include "base/Console.h"
#include "base/ThreadEventLoops.h"
#include "support/QmlWarnings.h"
#include "ui/shell/QuorviaApp.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QQuickWindow>
#include <cstdio>
#include <cstring>

namespace {

bool hasArgument(int argc, char** argv, const char* name)
{
    // Starts at 1 to skip the program's name; only an exact match counts.
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], name) == 0)
            return true;
    return false;
}

QCoro::Task<> runTour(QuorviaApp& app, Sandbox& sandbox, QString tourFolder)
{
    // Lives in the coroutine's frame, so it stays valid across every suspension of the tour.
    SandboxDriver driver(app.window(), app.state(), tourFolder);
    auto touring = SandboxTour::run(driver, sandbox.network(), sandbox.backend());
    const bool tunnelWorked = co_await std::move(touring);
    std::printf("Sandbox tour: %lld screenshots in %s\n", static_cast<long long>(driver.shots().size()),
                qPrintable(QDir(tourFolder).absolutePath()));
    if (!tunnelWorked)
        std::printf("Sandbox tour: the connect, the traffic or the restore after it failed (see above)\n");
    std::fflush(stdout);
    const bool warned = QmlWarnings::printCollected();
    if (warned)
        std::printf("Sandbox tour: the views printed QML warnings (see above)\n");
    std::fflush(stdout);
    // The code is 1 when any of the three holds: no screenshot at all, a failed tunnel step or a
    // QML warning.
    sandbox.end(driver.shots().isEmpty() || !tunnelWorked || warned ? 1 : 0);
}

} // namespace

// The real client on a simulated Windows machine. With a display the window opens for use;
// without one (or with --tour) a scripted tour runs under Xvfb and saves a screenshot per step.
int main(int argc, char** argv)
{
    bool tour = hasArgument(argc, argv, "--tour");
    if (!XvfbRelaunch::hasDisplay() && !XvfbRelaunch::isUnderXvfb()) {
        std::printf("No display available: running the scripted tour under Xvfb instead.\n");
        // A successful exec discards what is still buffered, so the message would be lost without
        // this.
        std::fflush(stdout);
        // The new process does have a display and would open the window for use, so it must be
        // told to run the tour. With --tour already among the arguments nothing is added.
        XvfbRelaunch::relaunch(argc, argv, tour ? nullptr : "--tour");
        std::fprintf(stderr, "xvfb-run could not be started (bash scripts/install-deps.sh installs it)\n");
        return 1;
    }

    ThreadEventLoops::preferQtLoopsOnThreads();
    QApplication app(argc, argv);
    app.setApplicationName("Quorvia");
    app.setOrganizationName("Quorvia");
    app.setApplicationVersion("1.0.152");
    const QString tourFolder = qEnvironmentVariable("QUORVIA_TOUR_DIR",
        QDir::temp().filePath("quorvia-tour-" + QDateTime::currentDateTime().toString("yyyyMMdd-hhmmss")));

    // The tour fails on any QML warning of the run (printed at its end).
    if (tour)
        QmlWarnings::install();
    Sandbox sandbox;
    sandbox.install(tour);
    // Stays empty without a tour, so nothing is started on the window.
    std::function<void(QuorviaApp&)> shown;
    if (tour)
        shown = [&sandbox, tourFolder](QuorviaApp& client) {
            // The task is not awaited, so what it refers to must outlast it: the sandbox lives in
            // main until the application's run returns, and the folder is copied.
            Async::fireAndForget(runTour(client, sandbox, tourFolder));
        };
    return QuorviaApplication::run(app, sandbox.environment(shown));
}
