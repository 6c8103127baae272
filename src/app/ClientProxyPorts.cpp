#include "app/ClientProxyPorts.h"

#include "services/engine/LocalPortSet.h"
#include "services/engine/network/SystemProxy.h"

namespace {
void addWithMoves(QSet<int>& ports, const LocalPortSet::Ports& set)
{
    for (const int base : {set.socksPort, set.rateLimitPort, set.httpPort, set.rateLimitHttpPort, set.metricsPort})
        for (int offset = 0; offset <= LocalPortSet::candidateSpan; offset += LocalPortSet::candidateStep)
            ports.insert(base + offset);
}
} // namespace

QSet<int> ClientProxyPorts::all()
{
    QSet<int> ports;
    addWithMoves(ports, LocalPortSet::Ports{});
    addWithMoves(ports, LocalPortSet::current().defaults());
    ports.insert(LocalPortSet::current().ports().httpPort);
    ports.insert(LocalPortSet::current().ports().rateLimitHttpPort);
    return ports;
}

bool ClientProxyPorts::isClientProxy(const QString& proxyServer)
{
    return SystemProxy::isClientProxyValue(proxyServer, all());
}
