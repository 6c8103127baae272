/*
 * Reads the answer around the USDT settings; data is empty when the server sent none, and broken
 * settings make the whole answer unreadable through nested().
 */
#include "models/payment/UsdtSettingsResponse.h"

#include "models/payment/PaymentRecordReading.h"

std::optional<UsdtSettingsResponse> UsdtSettingsResponse::fromJson(const Json& map, QString* error)
{
    JsonRecordReader r(map, QStringLiteral("UsdtSettingsResponse"));
    UsdtSettingsResponse answer{
        .success = r.boolean("success", false),
        .message = r.text("message"),
        .data = PaymentRecordReading::nested<UsdtSettings>(r, "data"),
    };
    return r.finish(std::move(answer), error);
}
