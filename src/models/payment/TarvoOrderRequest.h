#pragma once

#include "base/Json.h"

#include <QString>
#include <optional>

// An order of the service's own channel (Alipay or WeChat Pay).
struct TarvoOrderRequest
{
    QString planId; // the plan's id as decimal text
    double amount = 0.0; // before the voucher
    std::optional<QString> voucherCode; // trimmed; absent when empty
    double discountAmount = 0.0;
    QString paymentType; // "alipay" or "wechat"

    Json toJson() const; // {"planId", "amount", "voucherCode", "discountAmount", "paymentType"}
};
