#pragma once

#include "base/Json.h"

#include <QString>
#include <optional>

// The verification answer; the status and activation are read from inside "data"
// (see models/JsonRecordReader.h).
struct PaymentVerificationResponse
{
    bool success = false;
    std::optional<QString> message;
    std::optional<QString> paymentStatus;
    std::optional<bool> subscriptionActivated;

    static std::optional<PaymentVerificationResponse> fromJson(const Json& map, QString* error = nullptr);
    // Flat: {"success", "message", "payment_status", "subscription_activated"}.
    Json toJson() const;
    bool isPaid() const; // "succeeded" or "paid"
};
