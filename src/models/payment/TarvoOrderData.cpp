/*
 * Reads the order's data from snake_case keys. The payment link and QR code may each be absent,
 * while a missing amount becomes 0 and a missing "test_mode" false, so a zero amount can also mean
 * that none was sent.
 */
#include "models/payment/TarvoOrderData.h"

#include "models/JsonRecordReader.h"

std::optional<TarvoOrderData> TarvoOrderData::fromJson(const Json& map, QString* error)
{
    JsonRecordReader r(map, QStringLiteral("TarvoOrderData"));
    TarvoOrderData data{
        .outTradeNo = r.text("out_trade_no"),
        .payUrl = r.optionalText("pay_url"),
        .qrCode = r.optionalText("qr_code"),
        .amountCny = r.number("amount_cny", 0.0),
        .testMode = r.boolean("test_mode", false),
        .originalAmount = r.number("original_amount", 0.0),
        .discountAmount = r.number("discount_amount", 0.0),
    };
    return r.finish(std::move(data), error);
}
