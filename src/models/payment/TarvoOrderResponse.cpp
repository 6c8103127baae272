/*
 * Reads the order channel's answer, with its order data as a nested record; data may be absent
 * even when success is true, so callers must check both.
 */
#include "models/payment/TarvoOrderResponse.h"

#include "models/payment/PaymentRecordReading.h"

std::optional<TarvoOrderResponse> TarvoOrderResponse::fromJson(const Json& map, QString* error)
{
    JsonRecordReader r(map, QStringLiteral("TarvoOrderResponse"));
    TarvoOrderResponse answer{
        .success = r.boolean("success", false),
        .message = r.text("message"),
        .data = PaymentRecordReading::nested<TarvoOrderData>(r, "data"),
    };
    return r.finish(std::move(answer), error);
}
