#include "services/engine/network/SystemProxyOwnership.h"

#include "services/engine/LocalPortSet.h"

#include <QRegularExpression>
#include <algorithm>

namespace {
QSet<int>& switchedPorts()
{
    static QSet<int> ports;
    return ports;
}

void addWithMoves(QSet<int>& ports, const LocalPortSet::Ports& set)
{
    for (const int base : {set.socksPort, set.rateLimitPort, set.httpPort, set.rateLimitHttpPort, set.metricsPort})
        for (int offset = 0; offset <= LocalPortSet::candidateSpan; offset += LocalPortSet::candidateStep)
            ports.insert(base + offset);
}
} // namespace

void SystemProxyOwnership::noteSwitchedTo(int port)
{
    switchedPorts().insert(port);
}

QSet<int> SystemProxyOwnership::portsOfThisRun()
{
    return switchedPorts();
}

void SystemProxyOwnership::forgetThisRun()
{
    switchedPorts().clear();
}

QSet<int> SystemProxyOwnership::movablePorts()
{
    QSet<int> ports;
    addWithMoves(ports, LocalPortSet::Ports{});
    addWithMoves(ports, LocalPortSet::current().defaults());
    return ports;
}

QCoro::Task<QSet<int>> SystemProxyOwnership::unattendedMovablePorts(QString proxyServer)
{
    const QSet<int> movable = movablePorts();
    QSet<int> unattended;
    for (const int port : loopbackPorts(proxyServer))
        if (movable.contains(port) && !unattended.contains(port) && co_await LocalPortSet::current().nothingListensOn(port))
            unattended.insert(port);
    co_return unattended;
}

QList<int> SystemProxyOwnership::loopbackPorts(const QString& proxyServer)
{
    static const QRegularExpression loopback(QStringLiteral("(?<![\\d.])127\\.0\\.0\\.1:(\\d+)"));
    QList<int> ports;
    for (const QRegularExpressionMatch& match : loopback.globalMatch(proxyServer)) {
        bool numeric = false;
        const int port = match.captured(1).toInt(&numeric);
        if (numeric)
            ports << port;
    }
    return ports;
}

bool SystemProxyOwnership::namesPort(const QString& proxyServer, const QSet<int>& ports)
{
    const QList<int> named = loopbackPorts(proxyServer);
    return std::any_of(named.cbegin(), named.cend(), [&ports](int port) { return ports.contains(port); });
}
