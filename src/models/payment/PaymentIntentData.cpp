/*
 * Reads the checkout session's data from either key style but writes snake_case alone, so a record
 * that arrived with "clientSecret" leaves with "client_secret".
 */
#include "models/payment/PaymentIntentData.h"

#include "models/JsonRecordReader.h"
#include "models/JsonRecordWriter.h"

std::optional<PaymentIntentData> PaymentIntentData::fromJson(const Json& map, QString* error)
{
    JsonRecordReader r(map, QStringLiteral("PaymentIntentData"));
    // The presence of the camelCase key decides, not its content: once has() finds it, the
    // snake_case key is not consulted, even if the camelCase value turns out to be of the wrong
    // kind.
    auto either = [&](std::string_view camel, std::string_view snake) {
        return r.has(camel) ? r.optionalText(camel) : r.optionalText(snake);
    };
    PaymentIntentData data{
        .clientSecret = either("clientSecret", "client_secret"),
        .publishableKey = either("publishableKey", "publishable_key"),
        .checkoutUrl = either("checkoutUrl", "checkout_url"),
        .paymentIntentId = either("paymentIntentId", "payment_intent_id"),
        .sessionId = either("sessionId", "session_id"),
    };
    // The reads above do not check for failure one by one; finish() settles whether the record or
    // nothing is returned.
    return r.finish(std::move(data), error);
}

Json PaymentIntentData::toJson() const
{
    Json json = Json::object();
    json["client_secret"] = JsonWrite::text(clientSecret);
    json["publishable_key"] = JsonWrite::text(publishableKey);
    json["checkout_url"] = JsonWrite::text(checkoutUrl);
    json["payment_intent_id"] = JsonWrite::text(paymentIntentId);
    json["session_id"] = JsonWrite::text(sessionId);
    return json;
}
