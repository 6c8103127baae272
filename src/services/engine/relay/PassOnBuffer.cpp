#include "services/engine/relay/PassOnBuffer.h"

#include <QIODevice>
#include <QTcpSocket>
#include <algorithm>

char* PassOnBuffer::_emptied()
{
    if (!_bytes.isDetached() || _bytes.capacity() < _capacity)
        _bytes = QByteArray(_capacity, Qt::Uninitialized); // the writer still sends the last one
    else
        _bytes.resize(_capacity); // within the capacity: nothing is allocated or copied
    return _bytes.data();
}

const QByteArray& PassOnBuffer::readFrom(QIODevice& from)
{
    const qint64 read = from.read(_emptied(), _capacity);
    _bytes.resize(std::max<qint64>(read, 0));
    return _bytes;
}

SocketReceive::Result PassOnBuffer::receiveFrom(QTcpSocket& from)
{
    const SocketReceive::Result got = SocketReceive::receive(from, _emptied(), _capacity);
    _bytes.resize(got.size);
    return got;
}
