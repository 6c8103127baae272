/*
 * Performs one HTTP exchange as a coroutine: it builds the request through the platform's factory,
 * sends it, collects a bounded body while waiting, and returns the status with the bytes. An error
 * status such as 404 or 500 is a normal answer here; HttpTransportError is kept for exchanges that
 * yield no status or run out of time.
 */
#include "services/backend/HttpExchange.h"

#include "platform/HttpClientFactory.h"
#include "platform/PlatformContext.h"
#include "platform/ReplyWait.h"
#include "services/backend/ApiService.h"
#include "services/backend/ReplyBodyReader.h"

#include <QBuffer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <memory>

namespace HttpExchange {

namespace {
// The installed factory; without one, a factory that trusts the system's authorities alone.
const HttpClientFactory& factory()
{
    // Static, because the function returns a reference that must outlive the call.
    static const HttpClientFactory systemOnly;
    const auto& installed = PlatformContext::current().httpClientFactory;
    return installed ? *installed : systemOnly;
}
} // namespace

std::unique_ptr<QNetworkAccessManager> newClient()
{
    return factory().createClient();
}

QNetworkRequest request(const QUrl& url)
{
    return factory().request(url);
}

QString firstDomain()
{
    // The list of service domains must not be empty, as first() requires an element.
    return ApiService::serviceDomains().first();
}

QCoro::Task<HttpAnswer> send(QNetworkAccessManager& client, QByteArray method, QUrl url,
                             HttpHeaders headers, std::optional<QByteArray> body, Millis bound)
{
    // The factory's request follows redirects within the same origin only, so a token never
    // travels to another host.
    QNetworkRequest request = HttpExchange::request(url);
    // setRawHeader replaces an earlier value of the same name, so of duplicates in the list the
    // last one wins.
    for (const auto& [name, value] : headers)
        request.setRawHeader(name, value);

    QNetworkReply* raw = body ? client.sendCustomRequest(request, method, *body)
                              : client.sendCustomRequest(request, method);
    // Released through deleteLater, since a reply must not be deleted directly while one of its
    // own signals is being handled.
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> reply(raw, [](QNetworkReply* r) { r->deleteLater(); });
    // Declared after the reply, so it is destroyed first and disconnects while the reply still
    // exists.
    ReplyBodyReader bodyReader(reply.get(), qsizetype(JsonUtil::answerSizeLimit));

    const bool finished = co_await ReplyWait::finished(reply.get(), bound);
    if (!finished) {
        reply->abort();
        // The query is left out of the message because it may hold values that do not belong in an
        // error text.
        throw HttpTransportError("The request to " + url.toString(QUrl::RemoveQuery).toStdString() + " timed out");
    }
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // No status means that no HTTP answer arrived. A reply aborted by the body reader for its size
    // already has one, so it is returned with its cut body.
    if (!status.isValid())
        throw HttpTransportError(reply->errorString().toStdString());
    co_return HttpAnswer{status.toInt(), bodyReader.take()};
}

QString bodyText(const QByteArray& body)
{
    return QString::fromUtf8(body);
}

} // namespace HttpExchange
