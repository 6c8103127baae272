#pragma once

#include "base/Json.h"

#include <QString>
#include <optional>

// Asks whether a card checkout was paid.
struct PaymentVerificationRequest
{
    std::optional<QString> paymentIntentId;
    std::optional<QString> sessionId;

    Json toJson() const; // {"payment_intent_id", "session_id"}, absent values as null
};
