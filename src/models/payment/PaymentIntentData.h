#pragma once

#include "base/Json.h"

#include <QString>
#include <optional>

// The card checkout session's data. Each field is read from its camelCase key, or from the
// snake_case one when that is absent; both must be strings (see models/JsonRecordReader.h).
struct PaymentIntentData
{
    std::optional<QString> clientSecret;
    std::optional<QString> publishableKey;
    std::optional<QString> checkoutUrl;
    std::optional<QString> paymentIntentId;
    std::optional<QString> sessionId;

    static std::optional<PaymentIntentData> fromJson(const Json& map, QString* error = nullptr);
    Json toJson() const; // the five snake_case keys
};
