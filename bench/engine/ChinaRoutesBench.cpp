// The detailed China routes of the whole generated list on the simulated host: the time of the
// detailed installation and of its removal on each of the three paths (one netsh script, one
// PowerShell process, route.exe in batches), each simulated command answering after a fixed
// cost, with the route count, the restore journal's size while the routes are in, and the
// start-up replay of a crashed run's set. Prints figures; never passes or fails.
#include "platform/PlatformContext.h"
#include "services/engine/network/ChinaIpRoutes.h"
#include "services/engine/network/ChinaRouteSetJournal.h"
#include "support/EngineTestAssets.h"
#include "support/TestCoro.h"
#include "support/TestPaths.h"
#include "support/TestPlatform.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cstdio>
#include <vector>

namespace {
// The made-up next hop of the bench. Installation, the crashed run's routes and the count in
// chinaRoutesIn all rely on this one value, so they have to change together.
const QString benchGateway = QStringLiteral("192.168.1.1");

struct PathFigures
{
    qint64 installMs = 0;
    qint64 removeMs = 0;
    int routes = 0; // via the gateway with metric 10 once installed
    qint64 journalBytes = 0;
    // Covers the detailed installation alone: the host's log is cleared just before it and read
    // before the removal starts.
    int commands = 0;
};

// A route counts only when both gateway and metric match, so other entries in the simulated table
// stay out of the figure.
int chinaRoutesIn(SimulatedWindows& host)
{
    return int(std::count_if(host.routes().cbegin(), host.routes().cend(), [](const SimRoute& r) {
        return r.gateway == benchGateway && r.metric == ChinaIpRoutes::routeMetric;
    }));
}

// Wall time in milliseconds. The work has to be finished when the call returns, which is why
// callers wrap their coroutines in runTask.
qint64 elapsedOf(const std::function<void()>& work)
{
    QElapsedTimer clock;
    clock.start();
    work();
    return clock.elapsed();
}

// Measures one path; the faults that select it must already be set on the host. The coarse routes
// go in first and untimed, so the figures show only what the detailed list adds. Route count and
// journal size are read between installation and removal, because afterwards there would be
// nothing left to measure.
PathFigures runPath(TestPlatform& platform, const std::shared_ptr<RestoreJournal>& journal)
{
    SimulatedWindows& host = platform.host();
    const auto routes = ChinaIpRoutes::create(benchGateway, platform.hostPointer(),
                                              std::make_shared<FixedPaths>(FixedPaths::under(platform.root())),
                                              ChinaIpRoutes::Timings());
    routes->setJournal(journal);
    runTask(routes->addCoarseChinaRoutes(), 600000);
    host.clearCommands();
    PathFigures figures;
    figures.installMs = elapsedOf([&] { runTask(routes->addChinaRoutes(), 600000); });
    figures.commands = int(host.commands().size());
    figures.routes = chinaRoutesIn(host);
    // QFileInfo reports 0 for a file that does not exist, so a 0 here can also mean that no
    // journal was written.
    figures.journalBytes = QFileInfo(journal->filePath()).size();
    figures.removeMs = elapsedOf([&] { runTask(routes->removeChinaRoutes(), 600000); });
    return figures;
}

// The bound and how many times the measured time fits into it: 90 s against 4500 ms gives "90 s,
// 20.0x". A bound of 0 or less means the path has none and prints a dash.
QString boundText(int boundSeconds, qint64 ms)
{
    if (boundSeconds <= 0)
        return QStringLiteral("-");
    // A time of 0 ms is raised to 1 so the division stays defined.
    return QStringLiteral("%1 s, %2x").arg(boundSeconds).arg(double(boundSeconds) * 1000.0 / double(std::max<qint64>(ms, 1)), 0, 'f', 1);
}
} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // The cost per command defaults to 50 ms. Negative values become 0, and so does text that is
    // not a number, because atoi returns 0 for it.
    const int costMs = argc > 1 ? std::max(0, atoi(argv[1])) : 50;
    const QString generated = QStringLiteral(QUORVIA_BUILD_ASSETS_DIR "/data/chnroute.txt");
    QFile list(generated);
    if (!list.open(QIODevice::ReadOnly)) {
        std::printf("no %s: the build made no China address list (Debian package tor-geoipdb)\n", qPrintable(generated));
        return 0;
    }
    auto platform = TestPlatform::install();
    SimulatedWindows& host = platform->host();
    // loadChinaCidrs and the routes under test read the list through the test platform's paths, so
    // the generated file is copied there first.
    EngineTestAssets::writeFile(platform->paths().assetsDir() + "/data/chnroute.txt", list.readAll());
    const QStringList cidrs = ChinaIpRoutes::loadChinaCidrs(platform->paths());
    host.setCommandLatency(Millis(costMs));
    auto journal = std::make_shared<RestoreJournal>(platform->paths().applicationSupportDir() + "/" + RestoreJournal::fileName,
                                                    [](const QString&) {});
    std::printf("China routes of the whole list: %lld CIDRs, every simulated command answering after %d ms\n",
                qint64(cidrs.size()), costMs);
    std::printf("path | detailed installation (ms) | removal (ms) | routes via the gateway, metric 10 | commands | "
                "journal while installed (bytes) | the path's bound, headroom\n");

    struct Path
    {
        const char* name;
        QStringList failing; // command patterns that fail, to reach this path
        // In seconds; 0 where the path has no bound.
        int boundSeconds;
    };
    // Each row keeps the faults of the row before and adds one, so the installation is pushed on
    // to the next path: nothing fails, then the netsh script, then New-NetRoute as well.
    const std::vector<Path> paths{
        {"netsh script", {}, 90},
        {"PowerShell bulk", {"^netsh -f"}, 150},
        {"route.exe batches of 32", {"^netsh -f", "^powershell .*New-NetRoute"}, 0},
    };
    for (const Path& path : paths) {
        // Faults pile up on the host, so those of the previous path are dropped before this path's
        // are added.
        host.clearFaults();
        for (const QString& pattern : path.failing)
            host.addFault(QRegularExpression(pattern), {.exitCode = 1});
        const PathFigures figures = runPath(*platform, journal);
        std::printf("%s | %lld | %lld | %d | %d | %lld | %s\n", path.name, figures.installMs, figures.removeMs, figures.routes,
                    figures.commands, figures.journalBytes, qPrintable(boundText(path.boundSeconds, figures.installMs)));
    }
    host.clearFaults();

    // A crashed run's set, undone by the next start: by next hop and metric, and range by range
    // when PowerShell fails.
    std::printf("start-up replay of a crashed run's set | replay (ms) | commands | routes left\n");
    for (const bool powerShellFails : {false, true}) {
        for (const QString& cidr : cidrs)
            host.routes() << SimRoute{cidr.section('/', 0, 0), ChinaIpRoutes::cidrToNetmask(cidr.section('/', 1).toInt()),
                                      benchGateway, 12, ChinaIpRoutes::routeMetric, false};
        // The entry has to be in the journal before the replay, which looks it up by name and
        // dereferences the result.
        ChinaRouteSetJournal(journal).record(benchGateway, ChinaIpRoutes::routeMetric, cidrs, cidrs);
        host.clearFaults();
        if (powerShellFails)
            host.addFault(QRegularExpression("^powershell .*Remove-NetRoute"), {.exitCode = 1});
        host.clearCommands();
        const RestoreJournal::Kind replay = ChinaRouteSetJournal::handlers(
            platform->hostPointer(), std::make_shared<FixedPaths>(FixedPaths::under(platform->root())), journal,
            [](const QString&) {});
        const qint64 ms = elapsedOf([&] { runTask(replay.replay(*journal->entry(replay.name)), 600000); });
        // The routes are counted before the clean-up below, so a figure above 0 is what the replay
        // itself left behind.
        std::printf("%s | %lld | %lld | %d\n", powerShellFails ? "range by range (PowerShell fails)" : "by next hop and metric",
                    ms, qint64(host.commands().size()), chinaRoutesIn(host));
        // Journal entry and remaining routes are both removed, so the second round does not
        // inherit anything from the first.
        journal->clear(QString::fromLatin1(ChinaRouteSetJournal::kind));
        host.routes().removeIf([](const SimRoute& r) { return r.metric == ChinaIpRoutes::routeMetric; });
    }
    return 0;
}
