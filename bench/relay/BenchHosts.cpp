#include "BenchHosts.h"

#include "base/Async.h"
#include "services/engine/LocalPortSet.h"
#include "services/engine/relay/HttpToSocksProxy.h"
#include "services/engine/relay/RateLimitingProxy.h"

#include <QCoreApplication>
#include <QTimer>
#include <cstdio>

namespace BenchHosts {

namespace {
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
} // namespace

int serveRelay(const QStringList& arguments)
{
    LocalPortSet::Ports ports;
    ports.rateLimitPort = arguments.value(1).toInt();
    ports.socksPort = arguments.value(2).toInt();
    LocalPortSet::current().setDefaults(ports);
    const int kbps = arguments.value(3).toInt();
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
    QTimer::singleShot(0, [] { Async::fireAndForget(startHttp()); });
    return QCoreApplication::exec();
}

} // namespace BenchHosts
