#include "services/engine/LocalPortSet.h"

#include "base/Async.h"
#include "platform/ProcessLauncher.h"

#include <QCoroAbstractSocket>
#include <QDeadlineTimer>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <array>
#include <set>

LocalPortSet& LocalPortSet::current()
{
    static LocalPortSet instance;
    return instance;
}

bool LocalPortSet::bindsNow(int port) const
{
    // Port 0 would let the system pick a port and so succeed, and a larger number would wrap in
    // the quint16 cast: 65616 would test port 80. Both are refused before a replaced check is
    // asked.
    if (port < 1 || port > 65535)
        return false;
    if (_bindCheck)
        return _bindCheck(port);
    // A loopback bind either succeeds or fails at once; the bound of bindTimeout is never
    // reached by a synchronous bind, so nothing waits here.
    QTcpServer server;
    const bool bound = server.listen(QHostAddress::LocalHost, quint16(port));
    server.close();
    return bound;
}

QCoro::Task<bool> LocalPortSet::isPortBindable(int port) const
{
    co_return bindsNow(port);
}

QCoro::Task<bool> LocalPortSet::nothingListensOn(int port) const
{
    // A failed bind already means the port is taken or unusable, so no connect is tried.
    if (!bindsNow(port))
        co_return false;
    QTcpSocket socket;
    socket.connectToHost(QHostAddress(QHostAddress::LocalHost), quint16(port));
    // A refusal ends the wait as an acceptance does (it may have come within the call already).
    if (socket.state() != QAbstractSocket::UnconnectedState && socket.state() != QAbstractSocket::ConnectedState)
        co_await Async::signalWithin(&socket, _timings.refusalWait, &QAbstractSocket::connected,
                                     &QAbstractSocket::errorOccurred);
    // Both parts are needed: an accepted connect is not unconnected, one still waiting when the
    // time ran out is in a connecting state, and any error other than a refusal leaves the
    // question open. All of these answer false.
    const bool refused = socket.state() == QAbstractSocket::UnconnectedState
        && socket.error() == QAbstractSocket::ConnectionRefusedError;
    socket.abort();
    co_return refused;
}

QCoro::Task<bool> LocalPortSet::areLocalProxyPortsFree() const
{
    const std::array<int, 5> ports{_ports.socksPort, _ports.httpPort, _ports.rateLimitPort,
                                   _ports.rateLimitHttpPort, _ports.metricsPort};
    // Stops at the first port that does not bind; the later ones are then not tried.
    for (int port : ports) {
        if (!co_await isPortBindable(port))
            co_return false;
    }
    co_return true;
}

QCoro::Task<bool> LocalPortSet::relocate(Log log)
{
    const Ports defaults = _defaults;
    // Roles in search order; each points at its field of the new set.
    Ports chosen;
    const std::array<std::pair<int, int Ports::*>, 5> roles{{
        {defaults.socksPort, &Ports::socksPort},
        {defaults.rateLimitPort, &Ports::rateLimitPort},
        {defaults.httpPort, &Ports::httpPort},
        {defaults.rateLimitHttpPort, &Ports::rateLimitHttpPort},
        {defaults.metricsPort, &Ports::metricsPort},
    }};
    // The built-in defaults end in 7, 8, 9, 0 and 1, so steps of 10 never bring two roles
    // together. Defaults set ten apart do: with socks at 20000 and rateLimit at 20010, a socks
    // port moved to 20010 pushes rateLimit on to 20020. The probes close again, so the bind alone
    // would not notice this.
    std::set<int> taken;
    for (const auto& [base, field] : roles) {
        int found = 0;
        // Forty candidates for each role: socksPort tries 10808, 10818 and so on up to 11198.
        for (int offset = 0; offset <= candidateSpan; offset += candidateStep) {
            const int candidate = base + offset;
            if (taken.count(candidate))
                continue;
            if (co_await isPortBindable(candidate)) {
                found = candidate;
                break;
            }
        }
        if (found == 0) {
            log("ERROR: could not find a free loopback port set near the defaults");
            _ports = defaults;
            co_return false;
        }
        chosen.*field = found;
        taken.insert(found);
    }
    _ports = chosen;
    log(QStringLiteral("Relocated local proxy ports -> socks=%1, rateLimit=%2, http=%3, rateLimitHttp=%4, metrics=%5")
            .arg(chosen.socksPort)
            .arg(chosen.rateLimitPort)
            .arg(chosen.httpPort)
            .arg(chosen.rateLimitHttpPort)
            .arg(chosen.metricsPort));
    co_return true;
}

QCoro::Task<bool> LocalPortSet::waitForTcpPortListening(int port, Millis timeout,
                                                        std::shared_ptr<LaunchedProcess> watched, Log log) const
{
    // Copied, since setTimings may run while this coroutine is suspended.
    const Timings timings = _timings;
    QDeadlineTimer deadline(timeout);
    int failures = 0;
    while (true) {
        // Checked before each attempt, so a time-out of zero answers false without a connect.
        if (deadline.hasExpired())
            co_return false;
        {
            QTcpSocket socket;
            // An attempt may not outlast the whole wait: with 120 ms left it gets 120 ms, not 500.
            // The lower bound of 1 keeps the limit positive if the deadline passes just after the
            // check above.
            const Millis remaining(std::max<qint64>(1, deadline.remainingTime()));
            const bool connected = co_await qCoro(socket).connectToHost(
                QHostAddress(QHostAddress::LocalHost), quint16(port), QIODevice::ReadWrite,
                std::min(timings.connectAttemptTimeout, remaining));
            socket.abort();
            if (connected) {
                // Once the engine has gone, whoever accepts here is another program.
                if (watched && !watched->isRunning()) {
                    log(QStringLiteral("Xray process died during port wait (exit code: %1)").arg(watched->exitCode()));
                    log(QStringLiteral("Port %1 accepts connections, but not the engine's: another program holds it")
                            .arg(port));
                    co_return false;
                }
                co_return true;
            }
        }
        ++failures;
        // The probe costs up to exitProbe, hence not at each failure. With attempts that fail at
        // once and pauses of 200 ms, a dead engine is noticed after about 800 ms instead of at the
        // end of the time-out.
        if (failures % 5 == 0 && watched) {
            if (co_await watched->waitForExit(int(timings.exitProbe.count()))) {
                log(QStringLiteral("Xray process died during port wait (exit code: %1)").arg(watched->exitCode()));
                co_return false;
            }
        }
        co_await Async::sleep(timings.retryPause);
    }
}
