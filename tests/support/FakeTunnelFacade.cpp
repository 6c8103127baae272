/*
 * Scripts a tunnel facade whose status changes all go through emitStatus(), which stores the
 * status before sending it. A connect can be refused, delayed or held, and one release gives every
 * held connect the same answer.
 */
#include "support/FakeTunnelFacade.h"

void FakeTunnelFacade::emitStatus(VpnStatus status)
{
    _status = status;
    _stream.add(status);
}

void FakeTunnelFacade::releaseConnect(bool answer)
{
    // The list is copied and emptied first, so a connect that starts in response joins a fresh
    // list and waits for the next release.
    const QList<Async::Completer<bool>> held = _held;
    _held.clear();
    for (Async::Completer<bool> completer : held)
        completer.complete(answer);
}

QCoro::Task<void> FakeTunnelFacade::initialize()
{
    ++initializeCalls;
    co_return;
}

QCoro::Task<bool> FakeTunnelFacade::connect(Server server, ConnectOptions options)
{
    connectCalls.append({server, options});
    // Holding wins over a refusal: a held connect sends connecting, and its result comes from
    // releaseConnect() alone.
    if (!holdConnect && !connectAnswer)
        co_return false; // refused before any tunnel work: no events
    emitStatus(VpnStatus::connecting);
    if (holdConnect) {
        Async::Completer<bool> completer;
        _held.append(completer);
        const std::optional<bool> answer = co_await completer.wait();
        const bool released = answer.value_or(false);
        // When silent, the status stays as last sent, even if the answer is true.
        if (!silentRelease)
            emitStatus(released ? VpnStatus::connected : VpnStatus::error);
        co_return released;
    }
    if (connectDelay > Millis(0))
        co_await Async::sleep(connectDelay);
    emitStatus(VpnStatus::connected);
    co_return true;
}

QCoro::Task<bool> FakeTunnelFacade::disconnect()
{
    ++disconnectCalls;
    emitStatus(VpnStatus::disconnecting);
    emitStatus(VpnStatus::disconnected);
    co_return true;
}

QCoro::Task<ConnectionStats> FakeTunnelFacade::getConnectionStats()
{
    // Taken before the delay, so changes to stats during the sleep do not reach this answer.
    const ConnectionStats answer = stats;
    if (statsDelay > Millis(0))
        co_await Async::sleep(statsDelay);
    co_return answer;
}

QCoro::Task<QString> FakeTunnelFacade::getPublicIp()
{
    const QString answer = publicIp; // co_return of a member would move it away
    co_return answer;
}

QCoro::Task<void> FakeTunnelFacade::reportTunnelUnusable(QString detail)
{
    unusableReports.append(detail);
    // Set before the events, so a listener that reacts to the error can already read it.
    lastError = QStringLiteral("tunnel_no_traffic");
    emitStatus(VpnStatus::error);
    emitStatus(VpnStatus::disconnected);
    co_return;
}
