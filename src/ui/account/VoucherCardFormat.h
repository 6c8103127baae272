#pragma once

#include "base/DateTime.h"

#include <QString>
#include <QVariantMap>

struct Voucher;

// What a voucher card shows, as plain functions of the voucher: its state (expired before
// redeemed before active), the value badge by the voucher's kind, the icon and colour by its
// type text, and the status row (redeemed before expired before valid).
class VoucherCardFormat
{
public:
    // "12% OFF", "$10 OFF", "30 Days".
    static QString formattedValue(const QString& type, double value);
    // Material icon names: "percent", "attach_money", "calendar_today", "arrow_upward", "local_offer".
    static QString typeIcon(const QString& type);
    // Colour names: "blue", "green", "orange", "purple", "blueGrey".
    static QString typeColor(const QString& type);
    // "expired", "redeemed" or "active".
    static QString stateOf(const Voucher& voucher);
    // 5/3/2025: day, month and year of the time's own calendar, without leading zeros.
    static QString formatDate(const DateTime& time);
    // Everything a card draws: "code", "description", "state", "valueText", "typeIcon",
    // "typeColor", "statusIcon", "statusLabel", "statusValue", "statusColor" ("green", "red",
    // or "muted" for the theme's small-text colour).
    static QVariantMap cardOf(const Voucher& voucher, bool chinese);
};
