#pragma once

#include "base/Json.h"

#include <QString>
#include <optional>

// The receipt upload's answer; its "data" is not kept (see models/JsonRecordReader.h).
struct PaymentReceiptResponse
{
    bool success = false;
    QString message;

    static std::optional<PaymentReceiptResponse> fromJson(const Json& map, QString* error = nullptr);
};
