/*
 * Sends order requests as JSON POSTs to the backend and turns the answers into typed records.
 * Creating goes through a free coroutine, while querying does its work inside the method with a
 * log line at each stage. Both hold their own shared pointer to the HTTP client while a request is
 * under way, so the client outlives a service destroyed in the meantime. They differ on failure:
 * creating adds a prefix to the error, querying rethrows it unchanged.
 */
#include "services/payment/TarvoService.h"

#include "base/Console.h"
#include "services/backend/HttpExchange.h"
#include "services/backend/JsonAnswer.h"
#include "services/payment/PaymentClientException.h"

#include <QNetworkAccessManager>

namespace {

void log(const QString& message)
{
    Console::log("TarvoService", message);
}

HttpHeaders headersFor(const QString& token)
{
    // The token exactly as the caller passes it, behind "Bearer ".
    return {{"Content-Type", "application/json"}, {"X-Authorization", "Bearer " + token.toUtf8()}};
}

// Takes its arguments by value because they must live in the coroutine's frame across the await; a
// reference could dangle once the caller has gone.
QCoro::Task<TarvoOrderResponse> sendOrder(std::shared_ptr<QNetworkAccessManager> client, QUrl url,
                                          QByteArray body, QString token, Millis bound)
{
    const HttpAnswer answer = co_await HttpExchange::send(*client, "POST", url, headersFor(token), body, bound);
    if (answer.status == 200 || answer.status == 201)
        co_return JsonAnswer::read<TarvoOrderResponse>(JsonAnswer::decodeObject(answer));
    // For a refused order the backend's own message wins. Without one, or with a null one, the
    // status stands in: a 500 gives "Failed to create order: 500".
    const Json json = JsonAnswer::decode(answer);
    const Json* message = JsonUtil::find(json, "message");
    if (message && !message->is_null())
        throw PaymentClientException(JsonUtil::textOf(*message));
    throw PaymentClientException(QString("Failed to create order: %1").arg(answer.status));
}

} // namespace

TarvoService::TarvoService(QString baseUrl, std::shared_ptr<QNetworkAccessManager> client)
    : TarvoService(std::move(baseUrl), std::move(client), Timings{})
{
}

TarvoService::TarvoService(QString baseUrl, std::shared_ptr<QNetworkAccessManager> client, Timings timings)
    : _baseUrl(std::move(baseUrl)), _client(std::move(client)), _timings(timings)
{
}

QCoro::Task<TarvoOrderResponse> TarvoService::createOrder(TarvoOrderRequest request, QString token)
{
    const QUrl url(_baseUrl + "/tarvo_api/create_order");
    try {
        co_return co_await sendOrder(_client, url, JsonUtil::dumpBytes(request.toJson()), token,
                                     _timings.requestTimeout);
    } catch (const std::exception& error) {
        // Also catches the exceptions sendOrder throws itself, so a backend message reaches the
        // caller behind this prefix too.
        throw PaymentClientException::wrapping("Error creating Tarvo order: ", error);
    }
}

QCoro::Task<TarvoQueryResponse> TarvoService::queryOrder(TarvoQueryRequest request, QString token)
{
    // Client and bound are copied before the first await, so nothing after it reads the service's
    // members.
    std::shared_ptr<QNetworkAccessManager> client = _client;
    const Millis bound = _timings.requestTimeout;
    const QUrl url(_baseUrl + "/tarvo_api/query_order");
    try {
        log("Querying order: " + request.outTradeNo);
        const HttpAnswer answer = co_await HttpExchange::send(*client, "POST", url, headersFor(token),
                                                              JsonUtil::dumpBytes(request.toJson()), bound);
        log(QString("Query response status: %1").arg(answer.status));
        log("Query response body: " + HttpExchange::bodyText(answer.body));
        // Stricter than creating an order: only 200 counts, so a 201 is thrown as "Failed to query
        // order: 201".
        if (answer.status != 200)
            throw PaymentClientException(QString("Failed to query order: %1").arg(answer.status));
        TarvoQueryResponse response = JsonAnswer::read<TarvoQueryResponse>(JsonAnswer::decodeObject(answer));
        // An answer without data is logged as "null", which keeps it apart from an order that is
        // known but unpaid.
        log(QString("Parsed response - success: %1, paid: %2")
                .arg(response.success ? "true" : "false",
                     response.data ? (response.data->paid ? "true" : "false") : "null"));
        co_return response;
    } catch (const std::exception& error) {
        log(QString("Query error: ") + error.what());
        log("Stack trace: not available");
        throw;
    }
}
