/*
 * Builds the JSON body that asks about a checkout, identified by its payment intent, its session
 * or both.
 */
#include "models/payment/PaymentVerificationRequest.h"

#include "models/JsonRecordWriter.h"

Json PaymentVerificationRequest::toJson() const
{
    Json json = Json::object();
    json["payment_intent_id"] = JsonWrite::text(paymentIntentId);
    json["session_id"] = JsonWrite::text(sessionId);
    return json;
}
