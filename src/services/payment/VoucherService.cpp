/*
 * Posts a voucher code and an amount to the backend and returns the parsed verdict, logging the
 * request, the answer and any error. The members are read before the first await, and the client
 * belongs to the coroutine, so a request under way does not depend on the service object.
 */
#include "services/payment/VoucherService.h"

#include "base/NumberText.h"

#include "base/Console.h"
#include "models/payment/VoucherValidationRequest.h"
#include "services/backend/AnswerBodyText.h"
#include "services/backend/HttpExchange.h"
#include "services/backend/JsonAnswer.h"
#include "services/payment/PaymentClientException.h"

#include <QNetworkAccessManager>

namespace {
void log(const QString& message)
{
    Console::log("VoucherService", message);
}
} // namespace

VoucherService::VoucherService(QString baseUrl) : VoucherService(std::move(baseUrl), Timings{}) {}

VoucherService::VoucherService(QString baseUrl, Timings timings) : _baseUrl(std::move(baseUrl)), _timings(timings) {}

QCoro::Task<VoucherValidationResponse> VoucherService::validateVoucher(QString code, QString token, double amount)
{
    const QUrl url(_baseUrl + "/voucher_api/validate");
    const Millis bound = _timings.requestTimeout;
    try {
        const VoucherValidationRequest request{code, amount};
        log("Validating voucher: " + code + ", amount: " + NumberText::shortestDecimal(amount));
        log("URL: " + url.toString());
        const HttpHeaders headers{{"Content-Type", "application/json"}, {"X-Authorization", "Bearer " + token.toUtf8()}};
        // Held in the coroutine's frame, so the client stays alive until the answer is in and is
        // released when the call ends.
        auto client = HttpExchange::newClient();
        const HttpAnswer answer = co_await HttpExchange::send(*client, "POST", url, headers,
                                                              JsonUtil::dumpBytes(request.toJson()), bound);
        const QString body = HttpExchange::bodyText(answer.body);
        log(QString("Response status: %1").arg(answer.status));
        log("Response body: " + body);
        if (answer.status != 200) {
            // A JSON error is quoted as it came; an error page only by a short text.
            const AnswerBodyText::Text quoted = AnswerBodyText::quote(answer.body);
            // Both language versions get the same prefix, so a 404 reads "HTTP 404: " and then the
            // quoted text.
            const QString status = QString("HTTP %1: ").arg(answer.status);
            throw PaymentClientException(status + quoted.english, status + quoted.chinese);
        }
        co_return JsonAnswer::read<VoucherValidationResponse>(JsonAnswer::decodeObject(answer));
    } catch (const std::exception& error) {
        log(QString("Error: ") + error.what());
        log("Stack trace: not available");
        // Rethrows the same exception object, which keeps its type and, for a refusal, both texts.
        throw;
    }
}
