/*
 * Drains the reply at each readyRead, so the size check runs while data is still arriving.
 */
#include "services/backend/ReplyBodyReader.h"

#include <QNetworkReply>

ReplyBodyReader::ReplyBodyReader(QNetworkReply* reply, qsizetype limit) : _reply(reply), _limit(limit)
{
    _connection = QObject::connect(reply, &QIODevice::readyRead, reply, [this] { readAvailable(); });
}

ReplyBodyReader::~ReplyBodyReader()
{
    QObject::disconnect(_connection);
}

void ReplyBodyReader::readAvailable()
{
    if (!_reply || _body.size() > _limit)
        return;
    // With a limit of 10 and 8 bytes held, room is 3: the body can reach 11, which triggers the
    // abort.
    const qint64 room = _limit + 1 - _body.size();
    _body += _reply->read(qMin(_reply->bytesAvailable(), room));
    if (_body.size() > _limit)
        _reply->abort(); // closing the reply drops what it still buffers
}

QByteArray ReplyBodyReader::take()
{
    readAvailable();
    return std::move(_body);
}
