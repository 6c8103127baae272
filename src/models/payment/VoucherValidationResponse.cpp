/*
 * Reads the voucher check's answer, strict for the flags and message but lenient for the amounts
 * and the Chinese message, which go through the two helpers here.
 */
#include "models/payment/VoucherValidationResponse.h"

#include "models/JsonRecordReader.h"

#include <cmath>

namespace {
double amountOf(const Json* value)
{
    if (!value)
        return 0.0;
    if (value->is_number())
        return value->get<double>();
    if (value->is_string()) {
        bool ok = false;
        // Blanks around the number are allowed, so " 12.50 " gives 12.5, while "12,50" does not
        // parse and gives 0.
        const double parsed = JsonUtil::toQString(value->get_ref<const std::string&>()).trimmed().toDouble(&ok);
        return ok && std::isfinite(parsed) ? parsed : 0.0;
    }
    return 0.0;
}

// Optional words: a value of another kind does not make the answer unreadable.
QString chineseMessage(const Json& map)
{
    const Json* value = JsonUtil::find(map, "message_zh");
    return value && value->is_string() ? JsonUtil::toQString(value->get_ref<const std::string&>()) : QString();
}
} // namespace

std::optional<VoucherValidationResponse> VoucherValidationResponse::fromJson(const Json& map, QString* error)
{
    JsonRecordReader r(map, QStringLiteral("VoucherValidationResponse"));
    VoucherValidationResponse answer{
        .success = r.boolean("success", false),
        .valid = r.boolean("valid", false),
        .message = r.text("message"),
        .messageZh = chineseMessage(map),
        .discountAmount = amountOf(r.value("discount_amount")),
        .finalAmount = amountOf(r.value("final_amount")),
    };
    return r.finish(std::move(answer), error);
}
