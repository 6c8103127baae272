#pragma once

#include "base/DateTime.h"
#include "base/Json.h"
#include "models/VoucherType.h"

#include <QHashFunctions>
#include <QString>
#include <functional>
#include <optional>

// One voucher of the user's voucher list. The reader fails (see models/JsonRecordReader.h)
// on a present value of the wrong kind under a strict key, and with "Voucher ID cannot be
// empty" / "Voucher code cannot be empty" for a blank id or code. Date rules read
// Clock::current().
struct Voucher
{
    QString id;
    QString code;
    QString description;
    QString type = QStringLiteral("percentage");
    double value = 0.0;
    std::optional<double> minAmount;
    std::optional<double> maxDiscount;
    std::optional<qint64> usageLimit;
    qint64 usedCount = 0;
    std::optional<DateTime> expiresAt;
    bool isActive = false;
    QString visibility = QStringLiteral("visible");
    std::optional<DateTime> createdAt;
    std::optional<DateTime> updatedAt;
    std::optional<DateTime> redeemedAt;

    static std::optional<Voucher> fromJson(const Json& map, QString* error = nullptr);
    // 13 keys; visibility and redeemedAt are not written.
    Json toJson() const;

    VoucherType voucherType() const;
    bool isExpired() const;
    std::optional<qint64> daysUntilExpiration() const;
    bool isExpiringSoon() const;
    QString statusText() const;
    std::optional<QString> formattedExpirationDate() const; // 5/3/2025
    QString toString() const;

    friend bool operator==(const Voucher& a, const Voucher& b) { return a.id == b.id; }
    friend bool operator!=(const Voucher& a, const Voucher& b) { return !(a == b); }
};

inline size_t qHash(const Voucher& voucher, size_t seed = 0)
{
    return qHash(voucher.id, seed);
}

template <>
struct std::hash<Voucher>
{
    size_t operator()(const Voucher& voucher) const { return qHash(voucher.id); }
};
