/*
 * Turns a socket's signals into a coroutine that hands out one chunk per call. The signal handlers
 * record an end or a failure in the shared state and resume the wait; the read loop then tries the
 * socket again and decides what to return. Handlers hold the state weakly, while a read in
 * progress owns it.
 */
#include "services/engine/relay/SocketChunkReader.h"

#include "services/engine/relay/SocketReceive.h"

#include <QTimer>
#include <algorithm>
#include <utility>

void SocketChunkReader::State::wakeUp()
{
    // Cleared before resuming, since the resumed loop may find nothing to read and store a new
    // handle at once.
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
            // A close by the peer is an orderly end, so only other errors count as a failure. The
            // flags are set before the wake-up because the wait resumes inside that call.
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
    // The state goes by value into the coroutine's frame, so a wait can outlive the reader. It has
    // room for one handle: a second read must not start while one waits.
    return next(_state, maxBytes);
}

QCoro::Task<std::optional<QByteArray>> SocketChunkReader::next(std::shared_ptr<State> state, qsizetype maxBytes)
{
    // A socket read through announces what comes next: reading before that would find nothing.
    bool mayHoldBytes = state->socket && SocketReceive::mayHoldBytes(*state->socket);
    while (!state->stopped && state->socket) {
        // Only the first pass can skip the read; after a wake-up the flag is true and the socket
        // is tried.
        if (!std::exchange(mayHoldBytes, true) && !state->ended) {
            co_await Wake{*state};
            continue;
        }
        QByteArray chunk(maxBytes > 0 ? std::min(maxBytes, chunkSize) : chunkSize, Qt::Uninitialized);
        const SocketReceive::Result got = SocketReceive::receive(*state->socket, chunk.data(), chunk.size());
        if (got.size > 0) {
            chunk.truncate(got.size);
            co_return chunk;
        }
        if (got.failed) {
            state->failed = true;
            state->errorString = QStringLiteral("the connection failed");
        }
        // Checked after the read, so bytes still held when the end arrives are handed out first.
        if (got.ended || state->ended)
            co_return std::nullopt;
        co_await Wake{*state};
    }
    co_return std::nullopt;
}

void SocketChunkReader::stop()
{
    // Set before the wake-up, so the resumed loop leaves without another read.
    _state->stopped = true;
    for (const QMetaObject::Connection& connection : std::exchange(_state->connections, {}))
        QObject::disconnect(connection);
    _state->wakeUp();
}
