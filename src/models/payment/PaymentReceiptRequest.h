#pragma once

#include "base/Json.h"

#include <QString>
#include <optional>

// The USDT receipt upload.
struct PaymentReceiptRequest
{
    QString planId; // the plan's id as decimal text
    double amount = 0.0;
    double finalAmount = 0.0;
    std::optional<QString> voucherCode;
    double discountAmount = 0.0;
    QString paymentMethod = QStringLiteral("USDT");
    QString receiptImageBase64;
    QString notes;
    std::optional<QString> transactionReference;

    Json toJson() const; // nine camelCase keys, absent texts as null
};
