#include "services/engine/relay/SocketPipe.h"

#include "services/engine/relay/PassOnBuffer.h"
#include "services/engine/relay/SocketReceive.h"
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
    PassOnBuffer buffer{chunkSize};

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

    enum class Pumped { going, ended, failed };

    Pumped pump()
    {
        while (!finished && !backlogged && from && to) {
            const SocketReceive::Result got = buffer.receiveFrom(*from);
            if (got.failed)
                return Pumped::failed;
            if (got.ended)
                return Pumped::ended;
            if (got.size == 0)
                return Pumped::going;
            if (!SocketSend::send(*to, buffer.bytes()))
                return Pumped::failed;
            if (to->bytesToWrite() > backlogHigh)
                backlogged = true;
            if (!buffer.lastReadWasFull())
                return Pumped::going; // all there was: the socket announces what comes next
        }
        return Pumped::going;
    }

    // After each announcement of the source, and once as the pipe is laid.
    void step()
    {
        switch (pump()) {
        case Pumped::going:
            return;
        case Pumped::failed:
            finish(false);
            return;
        case Pumped::ended: {
            // As a socket that reads for itself does at its stream's end: what it still sends
            // goes out, then it closes.
            const QPointer<QTcpSocket> source = from;
            finish(true);
            if (source)
                source->disconnectFromHost();
            return;
        }
        }
    }
};
} // namespace

void forward(QTcpSocket* from, QTcpSocket* to, std::function<void(bool clean)> ended)
{
    auto pipe = std::make_shared<Pipe>();
    pipe->from = from;
    pipe->to = to;
    pipe->ended = std::move(ended);
    from->setReadBufferSize(backlogHigh); // a buffered source holds no more than the backlog

    QList<QMetaObject::Connection>& c = pipe->connections;
    c << QObject::connect(from, &QTcpSocket::readyRead, from, [pipe] { pipe->step(); });
    c << QObject::connect(to, &QTcpSocket::bytesWritten, from, [pipe] {
        if (pipe->backlogged && pipe->to && pipe->to->bytesToWrite() <= backlogLow) {
            pipe->backlogged = false;
            pipe->step();
        }
    });
    c << QObject::connect(from, &QTcpSocket::errorOccurred, from, [pipe](QAbstractSocket::SocketError error) {
        if (error != QAbstractSocket::RemoteHostClosedError)
            pipe->finish(false);
    });
    c << QObject::connect(from, &QTcpSocket::disconnected, from, [pipe] {
        pipe->backlogged = false;
        pipe->finish(pipe->pump() != Pipe::Pumped::failed);
    });
    // The destination's own end is the other direction's business; a write to it fails anyway.
    c << QObject::connect(to, &QTcpSocket::errorOccurred, from, [pipe](QAbstractSocket::SocketError error) {
        if (error != QAbstractSocket::RemoteHostClosedError)
            pipe->finish(false);
    });
    // Bytes that were already waiting announce nothing new, and neither does an end that came
    // before the pipe was laid: a first read takes them, and leaves the socket announcing what
    // comes next.
    if (SocketReceive::mayHoldBytes(*from))
        pipe->step();
}

} // namespace SocketPipe
