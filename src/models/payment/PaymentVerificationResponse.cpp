/*
 * Reads the verification answer, lifting the status and activation out of the nested "data", and
 * decides from the status whether the checkout was paid. toJson() writes those two at the top
 * level, where fromJson() does not look for them.
 */
#include "models/payment/PaymentVerificationResponse.h"

#include "models/JsonRecordReader.h"
#include "models/JsonRecordWriter.h"

std::optional<PaymentVerificationResponse> PaymentVerificationResponse::fromJson(const Json& map, QString* error)
{
    JsonRecordReader r(map, QStringLiteral("PaymentVerificationResponse"));
    PaymentVerificationResponse answer{
        .success = r.boolean("success", false),
        .message = r.optionalText("message"),
    };
    // Without a "data" object both values stay absent, and isPaid() is then false.
    if (const Json* data = r.optionalObject("data")) {
        JsonRecordReader d(*data, QStringLiteral("PaymentVerificationResponse data"));
        answer.paymentStatus = d.has("payment_status") ? d.optionalText("payment_status") : d.optionalText("paymentStatus");
        answer.subscriptionActivated = d.has("subscription_activated") ? d.optionalBoolean("subscription_activated")
                                                                       : d.optionalBoolean("subscriptionActivated");
        // The inner reader keeps its own error, so it must be handed to the outer one for finish()
        // to reject the answer.
        if (d.failed())
            r.fail(d.error());
    }
    return r.finish(std::move(answer), error);
}

Json PaymentVerificationResponse::toJson() const
{
    Json json = Json::object();
    json["success"] = success;
    json["message"] = JsonWrite::text(message);
    json["payment_status"] = JsonWrite::text(paymentStatus);
    json["subscription_activated"] = JsonWrite::value(subscriptionActivated);
    return json;
}

bool PaymentVerificationResponse::isPaid() const
{
    // Looks at the status alone, not at success. The match is exact: "paid" counts, "Paid" or an
    // absent status does not.
    return paymentStatus == QStringLiteral("succeeded") || paymentStatus == QStringLiteral("paid");
}
