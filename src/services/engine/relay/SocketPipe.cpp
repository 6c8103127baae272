#include "services/engine/relay/SocketPipe.h"

#include "services/engine/relay/PassOnBuffer.h"
#include "services/engine/relay/SocketSend.h"

#include <QPointer>
#include <QTcpSocket>
#include <memory>
#include <utility>

namespace SocketPipe {

namespace {
constexpr qint64 chunkSize = 262144;

struct Pipe
{
    QPointer<QTcpSocket> from;
    QPointer<QTcpSocket> to;
    std::function<void(bool)> ended;
    QList<QMetaObject::Connection> connections;
    bool backlogged = false;
    bool finished = false;

    void finish(bool clean)
    {
        if (finished)
            return;
        finished = true;
        for (const QMetaObject::Connection& connection : std::exchange(connections, {}))
            QObject::disconnect(connection);
        auto callback = std::move(ended);
        callback(clean);
    }

    PassOnBuffer buffer{chunkSize};

    // False when the write failed.
    bool pump()
    {
        while (!finished && !backlogged && from && to && from->bytesAvailable() > 0) {
            const QByteArray& bytes = buffer.readFrom(*from);
            if (bytes.isEmpty())
                return true;
            if (!SocketSend::send(*to, bytes))
                return false;
            if (to->bytesToWrite() > backlogHigh)
                backlogged = true;
        }
        return true;
    }
};
} // namespace

void forward(QTcpSocket* from, QTcpSocket* to, std::function<void(bool clean)> ended)
{
    auto pipe = std::make_shared<Pipe>();
    pipe->from = from;
    pipe->to = to;
    pipe->ended = std::move(ended);
    from->setReadBufferSize(backlogHigh);

    QList<QMetaObject::Connection>& c = pipe->connections;
    c << QObject::connect(from, &QTcpSocket::readyRead, from, [pipe] {
        if (!pipe->pump())
            pipe->finish(false);
    });
    c << QObject::connect(to, &QTcpSocket::bytesWritten, from, [pipe] {
        if (pipe->backlogged && pipe->to && pipe->to->bytesToWrite() <= backlogLow) {
            pipe->backlogged = false;
            if (!pipe->pump())
                pipe->finish(false);
        }
    });
    c << QObject::connect(from, &QTcpSocket::errorOccurred, from, [pipe](QAbstractSocket::SocketError error) {
        if (error != QAbstractSocket::RemoteHostClosedError)
            pipe->finish(false);
    });
    c << QObject::connect(from, &QTcpSocket::disconnected, from, [pipe] {
        // What arrived before the end goes on first, whatever the backlog.
        pipe->backlogged = false;
        pipe->finish(pipe->pump());
    });
    // The destination's own end is the other direction's business; a write to it fails anyway.
    c << QObject::connect(to, &QTcpSocket::errorOccurred, from, [pipe](QAbstractSocket::SocketError error) {
        if (error != QAbstractSocket::RemoteHostClosedError)
            pipe->finish(false);
    });
    // Bytes that were already waiting announce nothing new, and neither does an end that came
    // before the pipe was laid: those are taken on from the loop. A connected socket with
    // nothing waiting announces whatever comes next itself.
    if (from->bytesAvailable() == 0 && from->state() == QAbstractSocket::ConnectedState)
        return;
    QMetaObject::invokeMethod(
        from,
        [pipe] {
            if (!pipe->pump()) {
                pipe->finish(false);
                return;
            }
            if (!pipe->finished && pipe->from && pipe->from->state() == QAbstractSocket::UnconnectedState) {
                pipe->backlogged = false;
                pipe->finish(pipe->pump());
            }
        },
        Qt::QueuedConnection);
}

} // namespace SocketPipe
