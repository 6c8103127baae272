/*
 * Sends single HTTP requests with a time bound and hands back status and body. An HTTP error
 * status is a normal answer for the caller to judge; HttpTransportError means that no HTTP
 * response arrived in time.
 */
#include "services/HttpExchange.h"

#include "BuildConfig.h"

#include <QBuffer>
#include <QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <memory>

namespace HttpExchange {

std::unique_ptr<QNetworkAccessManager> newClient()
{
    return std::make_unique<QNetworkAccessManager>();
}

QString firstDomain()
{
    return QString::fromUtf8(BuildConfig::serviceDomain1);
}

// The client is held by reference across the wait, so it must outlive the call.
QCoro::Task<HttpAnswer> send(QNetworkAccessManager& client, QByteArray method, QUrl url,
                             HttpHeaders headers, std::optional<QByteArray> body, Millis bound)
{
    QNetworkRequest request(url);
    // Redirects are not followed: a redirect would carry the token to wherever it points.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    for (const auto& [name, value] : headers)
        request.setRawHeader(name, value);

    QNetworkReply* raw = body ? client.sendCustomRequest(request, method, *body)
                              : client.sendCustomRequest(request, method);
    // Qt asks for deleteLater here, since the reply may still be delivering its own signals when
    // this coroutine resumes.
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> reply(raw, [](QNetworkReply* r) { r->deleteLater(); });

    const bool finished = co_await qCoro(reply.get()).waitForFinished(bound);
    if (!finished) {
        reply->abort();
        // The query is cut from the message because it may hold private values.
        throw HttpTransportError("The request to " + url.toString(QUrl::RemoveQuery).toStdString() + " timed out");
    }
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // Without a status no HTTP response was received, as with a refused connection or a failed
    // lookup.
    if (!status.isValid())
        throw HttpTransportError(reply->errorString().toStdString());
    co_return HttpAnswer{status.toInt(), reply->readAll()};
}

QString bodyText(const QByteArray& body)
{
    return QString::fromUtf8(body);
}

} // namespace HttpExchange
