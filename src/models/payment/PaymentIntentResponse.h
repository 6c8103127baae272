#pragma once

#include "base/Json.h"
#include "models/payment/PaymentIntentData.h"

#include <QString>
#include <optional>

// The answer that opens a card checkout session (see models/JsonRecordReader.h).
struct PaymentIntentResponse
{
    bool success = false;
    std::optional<QString> message;
    std::optional<PaymentIntentData> data;

    static std::optional<PaymentIntentResponse> fromJson(const Json& map, QString* error = nullptr);
    Json toJson() const; // "success", "message", "data" (the data's object or null)
};
