/*
 * Runs one proxy per process for the bench: a serve function turns positional arguments into the
 * current port set and a worker count, queues the start and then blocks in the Qt event loop. The
 * order matters, since ports and workers are set before the queued coroutine starts the proxy. A
 * failed bind ends the loop with exit code 1. An optional timer on the same main thread records
 * how late its ticks come.
 */
#include "BenchHosts.h"

#include "base/Async.h"
#include "services/engine/LocalPortSet.h"
#include "services/engine/relay/HttpToSocksProxy.h"
#include "services/engine/relay/RateLimitingProxy.h"

#include <QCoreApplication>
#include <QFile>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>

namespace BenchHosts {

namespace {
// Throttling is set only once the relay is up; a rate of 0 switches it off.
QCoro::Task<void> startRelay(int kbps)
{
    if (!co_await RateLimitingProxy::instance().start()) {
        std::fprintf(stderr, "relay could not bind\n");
        QCoreApplication::exit(1);
        co_return;
    }
    RateLimitingProxy::instance().setThrottling(kbps > 0, kbps);
}

QCoro::Task<void> startHttp()
{
    if (!co_await HttpToSocksProxy::instance().start()) {
        std::fprintf(stderr, "HTTP-to-SOCKS proxy could not bind\n");
        QCoreApplication::exit(1);
    }
}
// The window's loop stands in: a 16 ms timer whose lateness tells how busy the main thread is.
void startLagProbe()
{
    const QString path = qEnvironmentVariable("QUORVIA_BENCH_LAG_FILE");
    if (path.isEmpty())
        return;
    auto* file = new QFile(path, QCoreApplication::instance());
    // A file that cannot be opened just leaves the probe off, and the proxy is served all the
    // same. Unbuffered writes let another process read each tick while this one runs.
    if (!file->open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered))
        return;
    auto* timer = new QTimer(QCoreApplication::instance());
    timer->setTimerType(Qt::PreciseTimer);
    auto previous = std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::steady_clock::now());
    QObject::connect(timer, &QTimer::timeout, file, [file, previous] {
        using namespace std::chrono;
        const auto now = steady_clock::now();
        // Lateness is measured from the previous tick, not from a fixed schedule: ticks 21 ms
        // apart give 5000 microseconds. A tick that comes early gives a negative value, written as
        // 0.
        const auto late = duration_cast<microseconds>(now - *previous - 16ms).count();
        *previous = now;
        file->write(QByteArray::number(qint64(duration_cast<microseconds>(now.time_since_epoch()).count())) + ' ' +
                    QByteArray::number(qint64(std::max<long long>(0, late))) + '\n');
    });
    timer->start(16);
}

// A missing or non-numeric argument selects the default; an explicit 0 is a valid number and is
// passed on.
int workerThreads(const QString& argument)
{
    bool ok = false;
    const int count = argument.toInt(&ok);
    return ok ? count : ConnectionWorkers::defaultCount();
}
} // namespace

int serveRelay(const QStringList& arguments)
{
    LocalPortSet::Ports ports;
    ports.rateLimitPort = arguments.value(1).toInt();
    ports.socksPort = arguments.value(2).toInt();
    LocalPortSet::current().setDefaults(ports);
    const int kbps = arguments.value(3).toInt();
    RateLimitingProxy::instance().setWorkerThreads(workerThreads(arguments.value(4)));
    startLagProbe();
    // The start waits for the running loop, because QCoreApplication::exit has no effect before
    // exec.
    QTimer::singleShot(0, [kbps] { Async::fireAndForget(startRelay(kbps)); });
    return QCoreApplication::exec();
}

int serveHttp(const QStringList& arguments)
{
    LocalPortSet::Ports ports;
    ports.rateLimitHttpPort = arguments.value(1).toInt();
    // The proxy's SOCKS side goes straight to the upstream the other HTTP proxies use.
    ports.rateLimitPort = arguments.value(2).toInt();
    LocalPortSet::current().setDefaults(ports);
    HttpToSocksProxy::instance().setWorkerThreads(workerThreads(arguments.value(3)));
    startLagProbe();
    QTimer::singleShot(0, [] { Async::fireAndForget(startHttp()); });
    return QCoreApplication::exec();
}

} // namespace BenchHosts
