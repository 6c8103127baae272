#include "services/engine/relay/SocketChunkReader.h"

#include <QTimer>

void SocketChunkReader::State::wakeUp()
{
    if (const std::coroutine_handle<> handle = std::exchange(waiting, nullptr))
        handle.resume();
}

SocketChunkReader::SocketChunkReader(QTcpSocket* socket) : _state(std::make_shared<State>())
{
    _state->socket = socket;
    std::weak_ptr<State> weak = _state;
    // The lock keeps the state alive while the resumed wait runs, whatever that wait ends.
    const auto onState = [weak](auto change) {
        return [weak, change](auto&&...) {
            if (auto state = weak.lock()) {
                change(*state);
                state->wakeUp();
            }
        };
    };
    _state->connections << QObject::connect(socket, &QTcpSocket::readyRead, socket, onState([](State&) {}));
    _state->connections << QObject::connect(socket, &QTcpSocket::disconnected, socket,
                                            onState([](State& state) { state.ended = true; }));
    // Not resumed inside the socket's destruction: from the loop, once it is gone.
    _state->connections << QObject::connect(socket, &QObject::destroyed, [weak] {
        if (auto state = weak.lock())
            state->ended = true;
        QTimer::singleShot(0, [weak] {
            if (auto state = weak.lock())
                state->wakeUp();
        });
    });
    _state->connections << QObject::connect(
        socket, &QTcpSocket::errorOccurred, socket, [weak, socket](QAbstractSocket::SocketError error) {
            auto state = weak.lock();
            if (!state)
                return;
            if (error != QAbstractSocket::RemoteHostClosedError) {
                state->failed = true;
                state->errorString = socket->errorString();
            }
            state->ended = true;
            state->wakeUp();
        });
}

QCoro::Task<std::optional<QByteArray>> SocketChunkReader::next(qsizetype maxBytes)
{
    return next(_state, maxBytes);
}

QCoro::Task<std::optional<QByteArray>> SocketChunkReader::next(std::shared_ptr<State> state, qsizetype maxBytes)
{
    while (!state->stopped) {
        if (state->socket && state->socket->bytesAvailable() > 0)
            co_return maxBytes > 0 ? state->socket->read(maxBytes) : state->socket->readAll();
        if (!state->socket || state->ended || state->socket->state() == QAbstractSocket::UnconnectedState)
            co_return std::nullopt;
        co_await Wake{*state};
    }
    co_return std::nullopt;
}

void SocketChunkReader::stop()
{
    _state->stopped = true;
    for (const QMetaObject::Connection& connection : std::exchange(_state->connections, {}))
        QObject::disconnect(connection);
    _state->wakeUp();
}
