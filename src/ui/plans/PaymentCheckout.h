#pragma once

#include <QString>
#include <optional>

// What a payment road sends for the page's plan: the plan, its full price and the voucher as
// the page holds them when the payment is submitted.
struct PaymentCheckout
{
    QString planId;
    double originalAmount = 0;
    // The code as typed (trimmed), also one that was never applied.
    std::optional<QString> voucherCode;
    double discountAmount = 0;
    double finalAmount = 0;
};
