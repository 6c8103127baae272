/*
 * Reads into one reusable array: _emptied() readies it at the current read size, the read fills
 * it, and _took() trims it to what arrived.
 */
#include "services/engine/relay/PassOnBuffer.h"

#include <QIODevice>
#include <QTcpSocket>
#include <algorithm>

char* PassOnBuffer::_emptied()
{
    if (!_bytes.isDetached() || _bytes.capacity() < _readSize)
        _bytes = QByteArray(_readSize, Qt::Uninitialized); // the writer still sends the last one
    else
        _bytes.resize(_readSize); // within the capacity: nothing is allocated or copied
    return _bytes.data();
}

void PassOnBuffer::_took(qint64 size)
{
    _lastReadWasFull = size == _readSize;
    // QIODevice::read() gives -1 on failure, which becomes an empty array here.
    _bytes.resize(std::max<qint64>(size, 0));
    // With a capacity of 65536, a first read of 16384 bytes raises the next one to 65536.
    if (_lastReadWasFull)
        _readSize = _capacity;
}

const QByteArray& PassOnBuffer::readFrom(QIODevice& from)
{
    _took(from.read(_emptied(), _readSize));
    return _bytes;
}

SocketReceive::Result PassOnBuffer::receiveFrom(QTcpSocket& from)
{
    const SocketReceive::Result got = SocketReceive::receive(from, _emptied(), _readSize);
    _took(got.size);
    return got;
}
