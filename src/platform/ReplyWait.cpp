#include "platform/ReplyWait.h"

#include "base/Async.h"

#include <QNetworkReply>
#include <QPointer>

namespace ReplyWait {

QCoro::Task<bool> finished(QNetworkReply* reply, Millis bound)
{
    if (!reply)
        co_return false;
    if (reply->isFinished())
        co_return true;
    const QPointer<QNetworkReply> watched(reply);
    const bool came = co_await Async::signalWithin(reply, &QNetworkReply::finished, bound);
    co_return came || (watched && watched->isFinished());
}

QCoro::Task<bool> readable(QNetworkReply* reply, Millis bound)
{
    if (!reply)
        co_return false;
    if (reply->bytesAvailable() > 0 || reply->isFinished())
        co_return true;
    const QPointer<QNetworkReply> watched(reply);
    Async::Completer<> moved;
    const QMetaObject::Connection read =
        QObject::connect(reply, &QIODevice::readyRead, reply, [moved]() mutable { moved.complete(); });
    const QMetaObject::Connection ended =
        QObject::connect(reply, &QNetworkReply::finished, reply, [moved]() mutable { moved.complete(); });
    const QMetaObject::Connection gone =
        QObject::connect(reply, &QObject::destroyed, [moved]() mutable { moved.complete(); });
    co_await moved.wait(bound);
    for (const QMetaObject::Connection& connection : {read, ended, gone})
        QObject::disconnect(connection);
    co_return watched && (watched->bytesAvailable() > 0 || watched->isFinished());
}

} // namespace ReplyWait
