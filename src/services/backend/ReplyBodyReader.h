#pragma once

#include <QByteArray>
#include <QMetaObject>
#include <QPointer>

class QNetworkReply;

// Collects the body of a backend answer as it arrives, keeping at most limit + 1 bytes: the
// byte past the limit tells the reader that the answer is too large, and the reply is aborted
// there, so an endless or huge answer never fills memory.
class ReplyBodyReader
{
public:
    ReplyBodyReader(QNetworkReply* reply, qsizetype limit);
    ~ReplyBodyReader();
    ReplyBodyReader(const ReplyBodyReader&) = delete;
    ReplyBodyReader& operator=(const ReplyBodyReader&) = delete;

    // The body read so far and what the reply still holds, within the bound.
    QByteArray take();

private:
    void readAvailable();

    QPointer<QNetworkReply> _reply;
    qsizetype _limit;
    QByteArray _body;
    QMetaObject::Connection _connection;
};
