// Connect-to-connected time of the engine on the simulated host with the stand-in engines,
// beside the waits the sequence prescribes, and the client's resident memory before and
// after many connect/disconnect cycles. Prints figures; never passes or fails.
#include "services/engine/V2RayService.h"
#include "services/engine/network/PreConnectCleanup.h"
#include "support/EngineStandIns.h"
#include "support/LoopbackHttpOrigin.h"
#include "support/ProxyProbe.h"
#include "support/TestCoro.h"
#include "support/TestPlatform.h"
#include "support/TestServers.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <algorithm>
#include <cstdio>
#include <vector>

namespace {
qint64 residentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

Server benchServer()
{
    Server server = TestServers::vless();
    server.host = "203.0.113.10"; // an address, so the engine resolves nothing
    return server;
}

double median(std::vector<qint64> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : double(values[values.size() / 2]);
}
} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int cycles = argc > 1 ? std::max(1, atoi(argv[1])) : 100;
    auto platform = TestPlatform::install();
    EngineStandIns::install(*platform);
    V2RayService& engine = V2RayService::instance();
    LoopbackHttpOrigin origin("bench page\n");
    origin.listen();

    const V2RayService::Timings product = engine.timings();
    // What the sequence waits by design on a clean machine: the pause after the pre-connect
    // port check (held whether or not it freed a port), the early-exit pause and probe, and
    // the first adapter pass.
    const qint64 prescribedMs = PreConnectCleanup::Timings().portSettlePause.count() + product.earlyExitPause.count() +
                                product.earlyExitProbe.count() + product.adapterPass.count();
    ConnectionEngine::ConnectOptions options;
    options.routingMode = "global";

    std::vector<qint64> connectMs;
    for (int i = 0; i < 5; ++i) {
        // The cool-down between cycles is a prescribed wait too; it is left out of the figure.
        V2RayService::Timings timings = product;
        timings.reconnectCooldown = 0ms;
        engine.setTimings(timings);
        QElapsedTimer clock;
        clock.start();
        const bool up = runTask(engine.connect(benchServer(), options), 60000);
        connectMs.push_back(clock.elapsed());
        if (!up)
            std::printf("connect %d failed\n", i);
        runTask(engine.disconnect(), 60000);
    }
    const double connectMedian = median(connectMs);
    std::printf("connect-to-connected (median of %zu, ms) | prescribed waits (ms) | overhead (ms)\n", connectMs.size());
    std::printf("%.0f | %lld | %.0f\n", connectMedian, qint64(prescribedMs), connectMedian - double(prescribedMs));

    platform->host().clearCommands();
    const qint64 rssBefore = residentKiB();
    qint64 rssHalfway = rssBefore;
    int failures = 0;
    for (int i = 0; i < cycles; ++i) {
        if (!runTask(engine.connect(benchServer(), options), 60000))
            ++failures;
        runTask(engine.disconnect(), 60000);
        // The simulated host keeps every command it ran, with its output, for the tests to
        // read: that journal is the bench's, not the client's, and is not counted.
        platform->host().clearCommands();
        if (i + 1 == cycles / 2)
            rssHalfway = residentKiB();
    }
    const qint64 rssAfter = residentKiB();
    // Growth that stops (flat in the second half) is the allocator's pools filling; growth that
    // goes on is a leak.
    std::printf("client RSS before (KiB) | after %d cycles (KiB) | after %d cycles (KiB) | growth (KiB) | "
                "second half (KiB) | failed connects\n",
                cycles / 2, cycles);
    std::printf("%lld | %lld | %lld | %lld | %lld | %d\n", rssBefore, rssHalfway, rssAfter, rssAfter - rssBefore,
                rssAfter - rssHalfway, failures);
    return 0;
}
