#include "services/engine/network/SystemProxyOwnership.h"

#include "services/engine/LocalPortSet.h"

#include "base/Async.h"

#include <QDeadlineTimer>
#include <QHash>
#include <QRegularExpression>
#include <algorithm>

namespace {
QSet<int>& switchedPorts()
{
    static QSet<int> ports;
    return ports;
}

// What the probes of this run found: per port whether nothing listened there, and when.
struct Probed
{
    bool unattended = false;
    QDeadlineTimer fresh;
};
QHash<int, Probed>& probedPorts()
{
    static QHash<int, Probed> probed;
    return probed;
}

// Counts the times what the probes found was forgotten.
int& probeGeneration()
{
    static int generation = 0;
    return generation;
}

// The answers of one round of probes; shared with the probes that outlive the round's bound.
struct ProbeRound
{
    QHash<int, bool> answered;
};

// Open for a while after an engine was ended: Windows ends a process after taskkill has
// answered, and its listener goes only with it.
QDeadlineTimer& engineEnding()
{
    static QDeadlineTimer ending(0);
    return ending;
}

QCoro::Task<void> probe(std::shared_ptr<ProbeRound> round, int port)
{
    bool unattended = co_await LocalPortSet::current().nothingListensOn(port);
    // A listener still there just after its engine was ended may be that engine going: asked
    // again until it has gone or the ending's time is up.
    while (!unattended && !engineEnding().hasExpired()) {
        co_await Async::sleep(SystemProxyOwnership::endingProbeInterval);
        unattended = co_await LocalPortSet::current().nothingListensOn(port);
    }
    round->answered.insert(port, unattended);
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
    forgetProbedPorts();
    engineEnding().setRemainingTime(0);
}

void SystemProxyOwnership::forgetProbedPorts()
{
    probedPorts().clear();
    ++probeGeneration();
}

void SystemProxyOwnership::engineEnded()
{
    forgetProbedPorts();
    engineEnding().setRemainingTime(engineEndingTime);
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
    co_return co_await unattendedPorts(std::move(proxyServer), movablePorts());
}

QCoro::Task<QSet<int>> SystemProxyOwnership::unattendedPorts(QString proxyServer, QSet<int> candidates)
{
    // A round that an engine's end overtook found what was before it: it is asked again (a
    // few times at most), and only a round that nothing overtook is kept.
    for (int attempt = 1;; ++attempt) {
        const int generation = probeGeneration();
        QSet<int> unattended;
        QList<int> toProbe;
        for (const int port : loopbackPorts(proxyServer)) {
            if (!candidates.contains(port) || toProbe.contains(port) || unattended.contains(port))
                continue;
            const auto known = probedPorts().constFind(port);
            if (known != probedPorts().constEnd() && !known->fresh.hasExpired()) {
                if (known->unattended)
                    unattended.insert(port);
                continue;
            }
            toProbe << port;
        }
        if (toProbe.isEmpty())
            co_return unattended;
        const auto round = std::make_shared<ProbeRound>();
        std::vector<QCoro::Task<void>> probes;
        for (const int port : toProbe)
            probes.push_back(probe(round, port));
        // Each probe waits at most the refusal wait itself; the round as a whole no longer.
        co_await Async::whenAll(std::move(probes), LocalPortSet::current().timings().refusalWait);
        const bool overtaken = generation != probeGeneration();
        if (overtaken && attempt < maximumProbeRounds)
            continue;
        for (const int port : toProbe) {
            // Not answered in time: a listener may be there, so it is another program's.
            const bool free = round->answered.value(port, false);
            if (!overtaken)
                probedPorts().insert(port, Probed{free, QDeadlineTimer(probeReuse)});
            if (free)
                unattended.insert(port);
        }
        co_return unattended;
    }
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
