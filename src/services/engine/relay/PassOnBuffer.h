#pragma once

#include "services/engine/relay/SocketReceive.h"

#include <QByteArray>
#include <algorithm>

class QIODevice;
class QTcpSocket;

// The read buffer of one direction that passes bytes straight on. Every read lands in the
// same array, which the writing socket takes as a shared array (it copies nothing): the array
// is only replaced when that socket still holds the previous one, so a connection whose peer
// keeps up makes no array per chunk.
//
// The first reads take a small array; the first read that fills it grows it to the full
// capacity. A short request and its answer then never cost an array of the full size, whose
// allocation also makes the allocator tidy its free lists, while a stream reads in large
// chunks from its second read on.
class PassOnBuffer
{
public:
    static constexpr qsizetype firstReadSize = 16384;

    explicit PassOnBuffer(qsizetype capacity) : _capacity(capacity), _readSize(std::min(capacity, firstReadSize)) {}

    // The next bytes `from` holds, at most the current read size; empty when none.
    const QByteArray& readFrom(QIODevice& from);
    // The next bytes of an unbuffered socket, read from its descriptor; they are bytes() then.
    SocketReceive::Result receiveFrom(QTcpSocket& from);
    const QByteArray& bytes() const { return _bytes; }
    // The last read took as much as it could: more may be waiting.
    bool lastReadWasFull() const { return _lastReadWasFull; }

private:
    char* _emptied();
    void _took(qint64 size);

    qsizetype _capacity;
    qsizetype _readSize;
    bool _lastReadWasFull = false;
    QByteArray _bytes;
};
