#pragma once

#include "base/DateTime.h"

#include <QString>
#include <optional>

// One answer of a name lookup that cannot be the address of a public server: the sign of a
// poisoned or hijacked answer.
struct DnsPollutionEvent
{
    QString host;                         // the name asked for
    QString method;                       // "standard", or "doh:" and the provider's name
    std::optional<QString> suspiciousIP;  // absent when the answer carried no usable address
    QString reason;
    DateTime timestamp;                   // local time when the event was made

    static constexpr auto privateRangeReason = "Resolved to private/invalid IP range";
    static constexpr auto failedValidationReason = "DoH response failed validation (hostname mismatch or missing fields)";

    // "<time>: DNS Pollution - <host> resolved via <method>: <reason>[ (IP: <address>)]", the
    // time as "2024-05-01 14:03:07.250" (three more digits when there are microseconds).
    QString toString() const;
};
