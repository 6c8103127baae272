#include "support/FreeLoopbackPorts.h"

#include <QTcpServer>
#include <QUdpSocket>
#include <memory>
#include <vector>

namespace FreeLoopbackPorts {

namespace {
// Holds the port while further ones are chosen, so one call never hands out a port twice.
quint16 hold(std::vector<std::unique_ptr<QTcpServer>>& held)
{
    auto server = std::make_unique<QTcpServer>();
    if (!server->listen(QHostAddress::LocalHost, 0))
        qFatal("FreeLoopbackPorts: cannot bind a loopback port");
    const quint16 port = server->serverPort();
    held.push_back(std::move(server));
    return port;
}
} // namespace

quint16 any()
{
    std::vector<std::unique_ptr<QTcpServer>> held;
    return hold(held);
}

LocalPortSet::Ports portSet()
{
    std::vector<std::unique_ptr<QTcpServer>> held;
    LocalPortSet::Ports ports;
    ports.socksPort = hold(held);
    ports.rateLimitPort = hold(held);
    ports.httpPort = hold(held);
    ports.rateLimitHttpPort = hold(held);
    ports.metricsPort = hold(held);
    return ports;
}

} // namespace FreeLoopbackPorts
