/*
 * Scripts a tunnel service that records calls and publishes a status before and after each connect
 * and disconnect. A held operation waits on its own gate, and gates stay in their vector after
 * release, so an index keeps meaning the same held connect. Outcomes are read once the gate opens,
 * so a test can still choose them during the hold.
 */
#include "support/FakeTunnelService.h"

#include <stdexcept>

void FakeTunnelService::releaseConnect(size_t index)
{
    // With two connects held, index 1 lets the second go while the first waits; an index past the
    // end does nothing. Holding stays on for later connects.
    if (index < _heldConnects.size())
        _heldConnects[index].complete();
}

void FakeTunnelService::releaseConnects()
{
    // Cleared before the gates open, so a connect started in response runs straight through and
    // adds no gate to the vector being walked.
    _holdConnects = false;
    for (auto& held : _heldConnects)
        held.complete();
}

void FakeTunnelService::releaseDisconnects()
{
    _holdDisconnects = false;
    for (auto& held : _heldDisconnects)
        held.complete();
}

void FakeTunnelService::publish(VpnStatus status)
{
    _status = status;
    _statusController.add(status);
}

QCoro::Task<void> FakeTunnelService::initialize()
{
    ++initializeCalls;
    if (initializeError)
        throw std::runtime_error(initializeError->toStdString());
    co_return;
}

QCoro::Task<bool> FakeTunnelService::connect(Server server, ConnectOptions options)
{
    connectCalls.push_back({server, options});
    publish(VpnStatus::connecting);
    if (_holdConnects) {
        const Async::Completer<> gate;
        _heldConnects.push_back(gate);
        co_await gate.wait();
    }
    // A scripted error wins over connectResult, and listeners get the error status as well as the
    // caller getting the exception.
    if (connectError) {
        publish(VpnStatus::error);
        throw std::runtime_error(connectError->toStdString());
    }
    const bool result = connectResult;
    publish(result ? VpnStatus::connected : VpnStatus::error);
    co_return result;
}

QCoro::Task<bool> FakeTunnelService::disconnect()
{
    ++disconnectCalls;
    ++disconnectsRunning;
    publish(VpnStatus::disconnecting);
    if (_holdDisconnects) {
        const Async::Completer<> gate;
        _heldDisconnects.push_back(gate);
        co_await gate.wait();
    }
    publish(VpnStatus::disconnected);
    --disconnectsRunning;
    // Changes only the answer: the status has ended at disconnected even when this is false.
    co_return disconnectResult;
}

void FakeTunnelService::setThrottling(bool enabled, int speedKbps)
{
    throttleCalls.push_back({enabled, speedKbps, connectCalls.size()});
}

QCoro::Task<ConnectionStats> FakeTunnelService::getConnectionStats()
{
    // Copied into a local: GCC 12 may move from a member named in co_return.
    const ConnectionStats answer = stats;
    co_return answer;
}

std::optional<QString> FakeTunnelService::getVpnIp() const
{
    // Follows the last published status, so a test's own publish() also makes the address appear
    // or vanish.
    return _status == VpnStatus::connected ? std::optional<QString>(QStringLiteral("10.8.0.2")) : std::nullopt;
}

QCoro::Task<void> FakeTunnelService::refreshConflictingAdapters()
{
    _conflictingAdapters = {QStringLiteral("OtherVPN TAP")};
    co_return;
}

QCoro::Task<QString> FakeTunnelService::getPublicIp()
{
    const QString answer = publicIp;
    co_return answer;
}

QCoro::Task<void> FakeTunnelService::reportTunnelUnusable(QString code, QString detail)
{
    unusableReports << code + ": " + detail;
    // Only the code is kept as the last error, and no status is published here.
    _lastConnectError = code;
    co_return;
}
