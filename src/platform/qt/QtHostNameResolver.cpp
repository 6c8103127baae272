/*
 * Awaits QHostInfo's asynchronous lookup for at most the given timeout. An answer in time is
 * returned with its addresses and any error text; otherwise the lookup is aborted and a timedOut
 * answer takes its place.
 */
#include "platform/qt/QtHostNameResolver.h"

#include "base/Async.h"

#include <QHostAddress>
#include <QHostInfo>

QCoro::Task<HostNameResolver::Answer> QtHostNameResolver::lookup(QString host, Millis timeout)
{
    Async::Completer<Answer> completer;
    // Ties the callback to this frame: once the frame is gone, it is not called.
    QObject context;
    const int id = QHostInfo::lookupHost(host, &context, [completer](const QHostInfo& info) mutable {
        Answer answer;
        if (info.error() != QHostInfo::NoError)
            answer.error = info.errorString();
        for (const QHostAddress& address : info.addresses())
            answer.addresses << address.toString();
        completer.complete(std::move(answer));
    });
    const std::optional<Answer> answer = co_await completer.wait(timeout);
    if (answer)
        co_return *answer;
    QHostInfo::abortHostLookup(id);
    Answer late;
    late.timedOut = true;
    late.error = QStringLiteral("Host lookup timed out");
    co_return late;
}
