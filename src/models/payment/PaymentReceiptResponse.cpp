/*
 * Reads the receipt upload's answer, taking a missing "success" as false, so an answer that does
 * not claim success is not counted as one.
 */
#include "models/payment/PaymentReceiptResponse.h"

#include "models/JsonRecordReader.h"

std::optional<PaymentReceiptResponse> PaymentReceiptResponse::fromJson(const Json& map, QString* error)
{
    JsonRecordReader r(map, QStringLiteral("PaymentReceiptResponse"));
    PaymentReceiptResponse answer{.success = r.boolean("success", false), .message = r.text("message")};
    return r.finish(std::move(answer), error);
}
