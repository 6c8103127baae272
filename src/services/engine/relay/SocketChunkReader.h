#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QPointer>
#include <QString>
#include <QTcpSocket>
#include <coroutine>
#include <memory>
#include <optional>

// Reads a TCP socket chunk by chunk from a coroutine (SocketReceive: an unbuffered one straight
// from its descriptor). The reader's state lives as long as
// a wait on it, so neither the socket nor the reader going away leaves a wait dangling.
// A wait ends inside the socket's own signal, not through the event loop: each hand-over of
// a chunk would otherwise be one more posted event, and one more wake-up of the loop.
class SocketChunkReader
{
public:
    // What one read takes at most: a head or a negotiation's reply fits, and a larger
    // buffer would cost an allocation of its size for every request.
    static constexpr qsizetype chunkSize = 16384;

    explicit SocketChunkReader(QTcpSocket* socket);

    // The bytes the socket holds (at most maxBytes of them when above 0, and at most chunkSize;
    // the rest stays in the socket), waiting for some when it holds none; nothing once the stream has ended or
    // failed, or the reader was stopped.
    QCoro::Task<std::optional<QByteArray>> next(qsizetype maxBytes = 0);
    // Stops reading: a wait in progress ends with nothing, the socket keeps what it holds.
    void stop();

    bool failed() const { return _state->failed; }
    QString errorString() const { return _state->errorString; }

private:
    struct State
    {
        QPointer<QTcpSocket> socket;
        std::coroutine_handle<> waiting;
        bool ended = false;
        bool stopped = false;
        bool failed = false;
        QString errorString;
        QList<QMetaObject::Connection> connections;

        // Resumes the wait, if one is under way; the waiting loop looks again at what changed.
        void wakeUp();
    };

    struct Wake
    {
        State& state;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> handle) noexcept { state.waiting = handle; }
        void await_resume() const noexcept {}
    };

    static QCoro::Task<std::optional<QByteArray>> next(std::shared_ptr<State> state, qsizetype maxBytes);

    std::shared_ptr<State> _state;
};
