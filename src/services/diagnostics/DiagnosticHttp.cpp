/*
 * Performs single GET requests for the report with a time limit and a cap on the body kept in
 * memory. Each get() creates its own client from the platform's factory, collects the body as it
 * arrives and suspends until the reply ends or the bound passes. Transport failures and time-outs
 * leave as exceptions, while an HTTP error status comes back as an ordinary answer that the caller
 * must judge.
 */
#include "services/diagnostics/DiagnosticHttp.h"

#include "platform/HttpClientFactory.h"
#include "platform/PlatformContext.h"
#include "platform/ReplyWait.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <stdexcept>

namespace DiagnosticHttp {

namespace {
const HttpClientFactory& factory()
{
    // Stands in while the platform context has no factory installed; static, so the returned
    // reference stays valid.
    static const HttpClientFactory systemOnly;
    const auto& installed = PlatformContext::current().httpClientFactory;
    return installed ? *installed : systemOnly;
}

void deleteLater(QObject* object)
{
    object->deleteLater();
}
} // namespace

ClientPointer newClient()
{
    return ClientPointer(factory().createClient().release(), [](QNetworkAccessManager* client) { deleteLater(client); });
}

QNetworkRequest request(const QString& url)
{
    QNetworkRequest request = factory().request(QUrl(url));
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    return request;
}

QCoro::Task<Answer> get(QString url, Millis bound, qsizetype keepBytes)
{
    const ClientPointer client = newClient();
    QNetworkReply* const reply = client->get(request(url)); // the client's child
    Answer answer;
    // Runs for each readyRead and once more at the end. With keepBytes 10 and two chunks of 8
    // bytes, body holds 10 bytes and bodyBytes is 16.
    auto take = [&answer, &reply, keepBytes] {
        const QByteArray chunk = reply->readAll();
        answer.bodyBytes += chunk.size();
        if (answer.body.size() < keepBytes)
            answer.body += chunk.left(keepBytes - answer.body.size());
    };
    // Dies with this frame, so the reply (deleted later) never calls back into it.
    QObject receiver;
    QObject::connect(reply, &QNetworkReply::readyRead, &receiver, take);

    const bool finished = co_await ReplyWait::finished(reply, bound);
    if (!finished) {
        reply->abort();
        throw std::runtime_error("timed out after " + std::to_string(bound.count()) + " ms");
    }
    // Picks up whatever is still buffered after the last readyRead.
    take();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid())
        throw std::runtime_error(reply->errorString().toStdString());
    answer.status = status.toInt();
    co_return answer;
}

} // namespace DiagnosticHttp
