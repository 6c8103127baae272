/*
 * Plays a connection engine for tests, recording connects and disconnects and adding their states
 * to one stream. Left alone, each operation suspends once and then finishes by itself. While
 * holding is on, it waits on a completer in a list instead, and the finish and fail calls resume
 * the oldest one first, doing nothing when none is held.
 */
#include "support/FakeConnectionEngine.h"

#include <stdexcept>

QCoro::Task<void> FakeConnectionEngine::initialize()
{
    ++initializeCalls;
    if (hangInitialize) {
        // Nothing in this class completes this one, so the call stays suspended and never reaches
        // the scripted error below.
        const Async::Completer<> hang = _initializeHang;
        co_await hang.wait();
    }
    if (initializeError)
        throw std::runtime_error(initializeError->toStdString());
}

QCoro::Task<bool> FakeConnectionEngine::connect(Server target, ConnectOptions options)
{
    connectCalls.append(target);
    connectOptions.append(options);
    server = target;
    _states.add(V2RayConnectionState::connecting);
    // Shared with the list, because the finishing call takes the entry out while this coroutine
    // still has to read its error after resuming.
    auto pending = std::make_shared<PendingConnect>();
    if (_holdConnects) {
        _pendingConnects.append(pending);
        const Async::Completer<bool> result = pending->result;
        const std::optional<bool> answered = co_await result.wait();
        if (pending->error)
            throw std::runtime_error(pending->error->toStdString());
        co_return answered.value_or(false);
    }
    co_await Async::sleep(0ms);
    _states.add(connectResult ? V2RayConnectionState::connected : V2RayConnectionState::error);
    if (!connectResult)
        server.reset();
    co_return connectResult;
}

void FakeConnectionEngine::finishConnect(bool result)
{
    if (_pendingConnects.isEmpty())
        return;
    const std::shared_ptr<PendingConnect> pending = _pendingConnects.takeFirst();
    _states.add(result ? V2RayConnectionState::connected : V2RayConnectionState::error);
    pending->result.complete(result);
}

void FakeConnectionEngine::failConnectWith(const QString& error)
{
    if (_pendingConnects.isEmpty())
        return;
    const std::shared_ptr<PendingConnect> pending = _pendingConnects.takeFirst();
    // Must be set before complete(), since the resumed connect checks it right after its wait and
    // throws instead of returning the false.
    pending->error = error;
    _states.add(V2RayConnectionState::error);
    pending->result.complete(false);
}

QCoro::Task<bool> FakeConnectionEngine::disconnect()
{
    ++disconnectCalls;
    _states.add(V2RayConnectionState::disconnecting);
    if (_holdDisconnects) {
        Async::Completer<bool> done;
        _pendingDisconnects.append(done);
        co_await done.wait();
    } else {
        co_await Async::sleep(0ms);
    }
    server.reset();
    _states.add(V2RayConnectionState::disconnected);
    // Thrown only after the server is cleared and disconnected is sent, so a failing disconnect
    // still leaves the engine disconnected.
    if (disconnectError)
        throw std::runtime_error(disconnectError->toStdString());
    co_return true;
}

void FakeConnectionEngine::finishDisconnect()
{
    if (!_pendingDisconnects.isEmpty())
        _pendingDisconnects.takeFirst().complete(true);
}

QCoro::Task<ConnectionStats> FakeConnectionEngine::getConnectionStats()
{
    co_return stats;
}

QCoro::Task<void> FakeConnectionEngine::detectConflictingAdapters()
{
    ++detectCalls;
    co_return;
}
