/*
 * Creates a card checkout session, hands its page to ExternalPage and then polls the server until
 * the payment is settled or the time limit is past. A polling run goes from startPollingForPayment
 * through the timer to _onTick and _verifyForRun, and ends in _finishRun or by stopPolling. The
 * run number ties each verification to the run that asked for it, so a late answer cannot end a
 * newer run. Stages reach listeners through statusStream, while request failures come back as
 * responses with success false.
 */
#include "services/payment/StripeService.h"

#include "base/Async.h"
#include "services/backend/ApiService.h"
#include "services/backend/ExternalPage.h"
#include "services/backend/AnswerBodyText.h"
#include "services/backend/HttpExchange.h"
#include "services/backend/JsonAnswer.h"

#include <QNetworkAccessManager>
#include <QTimer>

namespace {

const char* adminPath = "/quorviaadmin/admin";

HttpHeaders headersFor(const QString& token)
{
    return {{"Content-Type", "application/json"},
            {"X-Authorization", ApiService::_formatBearerToken(token).toUtf8()}};
}

// A missing text is sent as JSON null, so the key is present in the body either way.
Json textOrNull(const std::optional<QString>& text)
{
    return text ? Json(JsonUtil::toStd(*text)) : Json(nullptr);
}

} // namespace

StripeService* StripeService::_instance = nullptr;

StripeService& StripeService::instance()
{
    // The check takes no lock, so the first calls must not come from two threads at once.
    if (!_instance)
        _instance = new StripeService();
    return *_instance;
}

// Most values go out under both a snake_case and a camelCase key, and the two have to stay equal.
// The amount is the final one, with the discount sent beside it: for a finalAmount of 8 and a
// discount of 2, amount, final_amount and finalAmount are 8 and both discount keys are 2.
Json StripeService::checkoutSessionBody(const QString& planId, const std::optional<QString>& voucherCode,
                                         double discount, double finalAmount, const QString& firstDomain)
{
    const std::string plan = JsonUtil::toStd(planId);
    Json body = Json::object();
    body["amount"] = finalAmount;
    body["currency"] = "usd";
    body["plan_id"] = plan;
    body["planId"] = plan;
    body["voucher_code"] = textOrNull(voucherCode);
    body["voucherCode"] = textOrNull(voucherCode);
    body["discount_amount"] = discount;
    body["discountAmount"] = discount;
    body["final_amount"] = finalAmount;
    body["finalAmount"] = finalAmount;
    body["platform"] = "windows";
    body["mode"] = "checkout_session";
    body["return_checkout_url"] = true;
    body["success_url"] = JsonUtil::toStd(firstDomain + "/payment/success");
    body["cancel_url"] = JsonUtil::toStd(firstDomain + "/payment/cancel");
    return body;
}

// Chooses the most telling text there is. A JSON object's own message wins; an object without one
// gives the general text with the status, such as "Failed to create payment session: 402". A
// message that is there but cannot be read, or a body that is no object, falls through to the
// server error, unless the text is empty.
QString StripeService::failureMessage(int status, const QByteArray& body)
{
    const QString text = HttpExchange::bodyText(body);
    // The first 200 characters of a text the user may read; an error page only by its kind.
    const std::optional<AnswerBodyText::Text> notJson = AnswerBodyText::notJson(body);
    const QString serverError = QString("Server error (%1): %2").arg(status).arg(notJson ? notJson->english : text.left(200));
    const std::optional<Json> json = JsonUtil::parse(body, JsonUtil::answerLimits);
    if (json && json->is_object()) {
        const auto message = JsonUtil::readText(*json, "message");
        if (message.ok())
            return message.value;
        if (message.absent())
            return QString("Failed to create payment session: %1").arg(status);
    }
    return text.isEmpty() ? QString("Failed to create payment session: %1").arg(status) : serverError;
}

QCoro::Task<PaymentIntentResponse> StripeService::createPaymentIntent(QString planId, QString token,
                                                                      std::optional<QString> voucherCode,
                                                                      double discount, double finalAmount)
{
    // Prepared before the try so that a refused request and an exception leave by the same way:
    // the caller gets a response with a message and needs no catch for them.
    PaymentIntentResponse failure;
    failure.success = false;
    try {
        const QString domain = HttpExchange::firstDomain();
        const Json body = checkoutSessionBody(planId, voucherCode, discount, finalAmount, domain);
        auto client = HttpExchange::newClient();
        const HttpAnswer answer = co_await HttpExchange::send(
            *client, "POST", QUrl(domain + adminPath + "/checkout_api/create_session"), headersFor(token),
            JsonUtil::dumpBytes(body), _timings.requestTimeout);
        if (answer.status == 200 || answer.status == 201)
            co_return JsonAnswer::read<PaymentIntentResponse>(JsonAnswer::decodeObject(answer));
        failure.message = failureMessage(answer.status, answer.body);
    } catch (const std::exception& error) {
        failure.message = QString("Network error: ") + error.what();
    }
    co_return failure;
}

QCoro::Task<bool> StripeService::openCheckout(QString checkoutUrl)
{
    const bool opened = ExternalPage::open(checkoutUrl);
    if (opened)
        _add(StripePaymentStatus::checkoutOpened);
    co_return opened;
}

void StripeService::startPollingForPayment(QString paymentIntentId, std::optional<QString> sessionId, QString token)
{
    // A second call during a run is ignored, its ids and token included; stopPolling has to come
    // first to switch to another payment.
    if (_isPolling)
        return;
    _isPolling = true;
    // From here on, an answer still under way for an earlier run no longer matches _run and is
    // dropped.
    ++_run;
    _paymentIntentId = std::move(paymentIntentId);
    _sessionId = std::move(sessionId);
    _token = std::move(token);
    _add(StripePaymentStatus::waitingForPayment);
    _pollStart.start();
    _pollingTimer = new QTimer(this);
    _pollingTimer->setInterval(_timings.pollInterval);
    connect(_pollingTimer, &QTimer::timeout, this, &StripeService::_onTick);
    // The first verification comes one interval after the start, not at once.
    _pollingTimer->start();
}

void StripeService::stopPolling()
{
    if (_pollingTimer) {
        _pollingTimer->stop();
        // Not deleted directly, because this can run inside the timer's own timeout signal:
        // _onTick reaches it through _finishRun. Without a timer the call only resets the state,
        // so calling it twice does no harm. It reports no status.
        _pollingTimer->deleteLater();
    }
    _pollingTimer = nullptr;
    _isPolling = false;
    _token.clear();
}

void StripeService::_onTick()
{
    if (!_isPolling)
        return;
    // Tested before the check for a verification under way, so a request that hangs cannot hold
    // back the timeout.
    if (_pollStart.elapsed() > _timings.pollLimit.count()) {
        _finishRun(StripePaymentStatus::timeout);
        return;
    }
    // A verification of this run still under way: the tick waits for it instead of stacking
    // another request on top.
    if (_verifyingRun == _run)
        return;
    Async::fireAndForget(_verifyForRun(_run));
}

QCoro::Task<void> StripeService::_verifyForRun(quint64 run)
{
    _verifyingRun = run;
    // The ids and the token are passed by value, so stopPolling or a new run can change the
    // members while this request waits.
    const PaymentVerificationResponse answer = co_await verifyPayment(_paymentIntentId, _sessionId, _token);
    // Cleared only if the mark is still this run's. If run 1's answer arrives while run 2 is
    // verifying, the mark is 2 and has to stay, or the next tick would send a second request for
    // run 2.
    if (_verifyingRun == run)
        _verifyingRun = 0;
    if (!_isPolling || run != _run)
        co_return; // the run ended while the answer was on its way
    if (answer.success && answer.isPaid()) {
        _finishRun(StripePaymentStatus::paymentSucceeded);
        co_return;
    }
    const QString status = answer.paymentStatus.value_or(QString());
    // Other results, such as a network error or a payment still open, end nothing: the run goes on
    // with the next tick until the limit.
    if (status == "canceled" || status == "failed")
        _finishRun(StripePaymentStatus::paymentFailed);
}

void StripeService::_finishRun(StripePaymentStatus finalStatus)
{
    stopPolling();
    _add(finalStatus);
}

void StripeService::_add(StripePaymentStatus status)
{
    // Queued, so listeners run from the event loop after the caller has finished. When a final
    // status reaches them polling has already stopped, and a listener may start a new run.
    QMetaObject::invokeMethod(this, [this, status] { emit statusStream(status); }, Qt::QueuedConnection);
}

QCoro::Task<PaymentVerificationResponse> StripeService::verifyPayment(QString paymentIntentId,
                                                                      std::optional<QString> sessionId, QString token)
{
    PaymentVerificationResponse failure;
    failure.success = false;
    // Declared outside the try, which covers only the sending; a bad status and an unreadable body
    // are judged below and get messages of their own.
    HttpAnswer answer;
    try {
        Json body = Json::object();
        body["payment_intent_id"] = JsonUtil::toStd(paymentIntentId);
        body["session_id"] = textOrNull(sessionId);
        auto client = HttpExchange::newClient();
        answer = co_await HttpExchange::send(*client, "POST",
                                             QUrl(HttpExchange::firstDomain() + adminPath + "/checkout_api/verify"),
                                             headersFor(token), JsonUtil::dumpBytes(body), _timings.requestTimeout);
    } catch (const std::exception& error) {
        failure.message = QString("Network error: ") + error.what();
        co_return failure;
    }
    if (answer.status != 200) {
        failure.message = QString("Verification failed: %1").arg(answer.status);
        co_return failure;
    }
    const std::optional<Json> json = JsonUtil::parse(answer.body, JsonUtil::answerLimits);
    std::optional<PaymentVerificationResponse> read;
    if (json && json->is_object())
        read = PaymentVerificationResponse::fromJson(*json);
    // Still empty when the body is not JSON or is JSON but no object, so both end with the same
    // message.
    if (!read) {
        failure.message = "Invalid JSON response from server";
        co_return failure;
    }
    co_return *read;
}
