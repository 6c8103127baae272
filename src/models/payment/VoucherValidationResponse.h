#pragma once

#include "base/Json.h"

#include <QString>
#include <optional>

// The voucher check's answer. The two amounts also accept decimal texts (unreadable or any
// other kind gives 0); the rest follows models/JsonRecordReader.h.
struct VoucherValidationResponse
{
    bool success = false;
    bool valid = false;
    QString message;
    // The server's Chinese for message ("message_zh"); empty when it sent none or no text.
    QString messageZh;
    double discountAmount = 0.0;
    double finalAmount = 0.0;

    static std::optional<VoucherValidationResponse> fromJson(const Json& map, QString* error = nullptr);
};
