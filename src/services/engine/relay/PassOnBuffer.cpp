#include "services/engine/relay/PassOnBuffer.h"

#include <QIODevice>
#include <algorithm>

const QByteArray& PassOnBuffer::readFrom(QIODevice& from)
{
    if (!_bytes.isDetached() || _bytes.capacity() < _capacity)
        _bytes = QByteArray(_capacity, Qt::Uninitialized); // the writer still sends the last one
    else
        _bytes.resize(_capacity); // within the capacity: nothing is allocated or copied
    const qint64 read = from.read(_bytes.data(), _capacity);
    _bytes.resize(std::max<qint64>(read, 0));
    return _bytes;
}
