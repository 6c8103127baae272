#pragma once

#include "services/engine/relay/SocketReceive.h"

#include <QByteArray>

class QIODevice;
class QTcpSocket;

// The read buffer of one direction that passes bytes straight on. Every read lands in the
// same array, which the writing socket takes as a shared array (it copies nothing): the array
// is only replaced when that socket still holds the previous one, so a connection whose peer
// keeps up makes no array per chunk.
class PassOnBuffer
{
public:
    explicit PassOnBuffer(qsizetype capacity) : _capacity(capacity) {}

    // The next bytes `from` holds, at most the capacity; empty when none.
    const QByteArray& readFrom(QIODevice& from);
    // The next bytes of an unbuffered socket, read from its descriptor; they are bytes() then.
    SocketReceive::Result receiveFrom(QTcpSocket& from);
    const QByteArray& bytes() const { return _bytes; }

private:
    char* _emptied();

    qsizetype _capacity;
    QByteArray _bytes;
};
