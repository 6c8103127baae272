#include "services/engine/network/SystemProxyOwnership.h"

#include "services/engine/LocalPortSet.h"

#include <QRegularExpression>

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

bool SystemProxyOwnership::namesPort(const QString& proxyServer, const QSet<int>& ports)
{
    static const QRegularExpression loopback(QStringLiteral("(?<![\\d.])127\\.0\\.0\\.1:(\\d+)"));
    for (const QRegularExpressionMatch& match : loopback.globalMatch(proxyServer)) {
        bool numeric = false;
        const int port = match.captured(1).toInt(&numeric);
        if (numeric && ports.contains(port))
            return true;
    }
    return false;
}
