#pragma once

#include <QString>

// The kind of a voucher; compared by identity only, never stored as an index.
enum class VoucherType { percentage, fixedAmount, premiumDays };

// "VoucherType.percentage" and so on.
QString voucherTypeText(VoucherType type);

struct VoucherTypeExtension
{
    // Case-insensitive; any text it does not know is a percentage voucher.
    static VoucherType fromString(const QString& text);
};
