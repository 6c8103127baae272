#pragma once

#include "base/Json.h"

#include <QString>

// Asks whether a voucher code applies to a plan's price.
struct VoucherValidationRequest
{
    QString code;
    double amount = 0.0;

    Json toJson() const; // {"code", "amount"}
};
