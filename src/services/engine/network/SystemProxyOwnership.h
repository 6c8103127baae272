#pragma once

#include "base/Timings.h"

#include <QCoroTask>
#include <QList>
#include <QSet>
#include <QString>

// Which loopback proxy in the per-user Internet Settings is this client's own. A
// "127.0.0.1:<port>" counts only when this run pointed the system proxy at that port, or the
// restore journal recorded it and nothing listens there now; the ports the engine's set may move to (each default port and
// every candidate above it) count only while the journal, or its system-proxy entry, cannot be
// read, and then only while nothing listens on the port. Another program's loopback proxy, such
// as a tool of its own on 127.0.0.1:10809, is never ours: nothing switches it off or deletes it.
class SystemProxyOwnership
{
public:
    // Noted before the switch, for the rest of the process.
    static void noteSwitchedTo(int port);
    static QSet<int> portsOfThisRun();
    // For tests that play several runs in one process.
    static void forgetThisRun();

    // Every default port of the engine's set and every place it may move to.
    static QSet<int> movablePorts();
    // Of those, the ones the proxy server names that nothing listens on now (a bind succeeds
    // and a connect is refused: LocalPortSet::nothingListensOn): without a record a dead proxy
    // there is ours to switch off, a live one belongs to another program. The distinct ports
    // are probed side by side within one refusal wait in all; one not answered by then counts
    // as another program's. What a probe found serves the rest of the step (the start-up asks
    // twice), probeReuse long or until forgetProbedPorts, so a value naming hundreds of ports
    // costs one wait.
    static QCoro::Task<QSet<int>> unattendedMovablePorts(QString proxyServer);
    // The same for the candidates given (the ports a journal recorded).
    static QCoro::Task<QSet<int>> unattendedPorts(QString proxyServer, QSet<int> candidates);
    static constexpr Millis probeReuse{30000};
    // What the probes found is forgotten: a process that listened on a probed port has been
    // ended (a replay ended an engine of an earlier run), so the next step asks again.
    // A round of probes still under way then keeps nothing, and its caller's ports are asked
    // again (at most maximumProbeRounds rounds in all).
    static void forgetProbedPorts();
    static constexpr int maximumProbeRounds = 3;
    // The same after a process that may have listened on a probed port was ended: for
    // engineEndingTime a probe that finds a listener asks again every endingProbeInterval
    // until it has gone (within the round's refusal wait).
    static void engineEnded();
    static constexpr Millis engineEndingTime{2000};
    static constexpr Millis endingProbeInterval{50};

    // "127.0.0.1:<port>" with one of the ports (the whole number, not a prefix of it),
    // alone or in a per-protocol list.
    static bool namesPort(const QString& proxyServer, const QSet<int>& ports);

private:
    // The ports of each "127.0.0.1:<port>" in the value.
    static QList<int> loopbackPorts(const QString& proxyServer);
};
