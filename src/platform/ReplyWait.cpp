/*
 * Bounded waits on a network reply that answer from its current state when they can, and otherwise
 * suspend on its signals.
 */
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
    // Becomes null if the reply is destroyed, so the check after the wait never touches a dead
    // object.
    const QPointer<QNetworkReply> watched(reply);
    const bool came = co_await Async::signalWithin(reply, bound, &QNetworkReply::finished);
    co_return came || (watched && watched->isFinished());
}

QCoro::Task<bool> readable(QNetworkReply* reply, Millis bound)
{
    if (!reply)
        co_return false;
    if (reply->bytesAvailable() > 0 || reply->isFinished())
        co_return true;
    const QPointer<QNetworkReply> watched(reply);
    // The result is dropped because the reply's state afterwards decides.
    co_await Async::signalWithin(reply, bound, &QIODevice::readyRead, &QNetworkReply::finished);
    co_return watched && (watched->bytesAvailable() > 0 || watched->isFinished());
}

} // namespace ReplyWait
