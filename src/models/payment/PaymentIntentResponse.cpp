/*
 * Reads and writes the answer that opens a card checkout, leaving the inner object to
 * PaymentIntentData; an inner object that cannot be read makes the whole answer unreadable.
 */
#include "models/payment/PaymentIntentResponse.h"

#include "models/JsonRecordReader.h"
#include "models/JsonRecordWriter.h"
#include "models/payment/PaymentRecordReading.h"

std::optional<PaymentIntentResponse> PaymentIntentResponse::fromJson(const Json& map, QString* error)
{
    JsonRecordReader r(map, QStringLiteral("PaymentIntentResponse"));
    PaymentIntentResponse answer{
        .success = r.boolean("success", false),
        .message = r.optionalText("message"),
        .data = PaymentRecordReading::nested<PaymentIntentData>(r, "data"),
    };
    return r.finish(std::move(answer), error);
}

Json PaymentIntentResponse::toJson() const
{
    Json json = Json::object();
    json["success"] = success;
    json["message"] = JsonWrite::text(message);
    // The key is written even without data, as null, so the object has the same three keys in
    // every case.
    json["data"] = data ? data->toJson() : Json(nullptr);
    return json;
}
