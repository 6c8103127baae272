/*
 * Sends the two requests of the USDT transfer and turns the answers into response models. Each
 * public method builds the address from the base URL and leaves the exchange to a helper above,
 * which throws on an unexpected status. The method then catches that, a network error or an
 * unreadable answer alike and rethrows it with a prefix naming the step.
 */
#include "services/payment/PaymentService.h"

#include "services/backend/HttpExchange.h"
#include "services/backend/JsonAnswer.h"
#include "services/payment/PaymentClientException.h"

#include <QNetworkAccessManager>

namespace {

QCoro::Task<UsdtSettingsResponse> fetchSettings(std::shared_ptr<QNetworkAccessManager> client, QUrl url, Millis bound)
{
    // The settings are public: no token goes with them.
    const HttpHeaders headers{{QByteArray("Content-Type"), QByteArray("application/json")}};
    const HttpAnswer answer = co_await HttpExchange::send(*client, "GET", url, headers, std::nullopt, bound);
    if (answer.status != 200)
        throw PaymentClientException(QString("Failed to get USDT settings: %1").arg(answer.status));
    co_return JsonAnswer::read<UsdtSettingsResponse>(JsonAnswer::decodeObject(answer));
}

// The arguments are taken by value because the coroutine outlives the call's own expressions while
// it waits; its share of the client keeps the network manager alive until the answer is there.
QCoro::Task<PaymentReceiptResponse> sendReceipt(std::shared_ptr<QNetworkAccessManager> client, QUrl url,
                                                QByteArray body, QString token, Millis bound)
{
    const HttpHeaders headers{{"Content-Type", "application/json"}, {"X-Authorization", "Bearer " + token.toUtf8()}};
    const HttpAnswer answer = co_await HttpExchange::send(*client, "POST", url, headers, body, bound);
    // An upload may also be answered with 201 (created), which the settings request does not
    // accept.
    if (answer.status != 200 && answer.status != 201)
        throw PaymentClientException(QString("Failed to submit payment receipt: %1").arg(answer.status));
    co_return JsonAnswer::read<PaymentReceiptResponse>(JsonAnswer::decodeObject(answer));
}

} // namespace

PaymentService::PaymentService(QString baseUrl, std::shared_ptr<QNetworkAccessManager> client)
    : PaymentService(std::move(baseUrl), std::move(client), Timings{})
{
}

PaymentService::PaymentService(QString baseUrl, std::shared_ptr<QNetworkAccessManager> client, Timings timings)
    : _baseUrl(std::move(baseUrl)), _client(std::move(client)), _timings(timings)
{
}

QCoro::Task<UsdtSettingsResponse> PaymentService::getUsdtSettings()
{
    const QUrl url(_baseUrl + "/payment_api/get_usdt_settings");
    try {
        // The co_await has to stay inside the try: a failure of the task is thrown here, where it
        // can be wrapped. A status of 503 gives the message "Error getting USDT settings:
        // Exception: Failed to get USDT settings: 503".
        co_return co_await fetchSettings(_client, url, _timings.requestTimeout);
    } catch (const std::exception& error) {
        throw PaymentClientException::wrapping("Error getting USDT settings: ", error);
    }
}

QCoro::Task<PaymentReceiptResponse> PaymentService::submitPaymentReceipt(PaymentReceiptRequest request, QString token)
{
    const QUrl url(_baseUrl + "/payment_api/submit_receipt");
    try {
        co_return co_await sendReceipt(_client, url, JsonUtil::dumpBytes(request.toJson()), token,
                                       _timings.requestTimeout);
    } catch (const std::exception& error) {
        throw PaymentClientException::wrapping("Error submitting payment receipt: ", error);
    }
}
