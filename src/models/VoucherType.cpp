/*
 * Maps voucher kinds to their text form and the spellings found in voucher data back to kinds.
 */
#include "models/VoucherType.h"

QString voucherTypeText(VoucherType type)
{
    // Without a default label the compiler can warn about an enumerator that has no case; the
    // return below serves values outside the enum.
    switch (type) {
    case VoucherType::percentage: return QStringLiteral("VoucherType.percentage");
    case VoucherType::fixedAmount: return QStringLiteral("VoucherType.fixedAmount");
    case VoucherType::premiumDays: return QStringLiteral("VoucherType.premiumDays");
    }
    return QStringLiteral("VoucherType.percentage");
}

VoucherType VoucherTypeExtension::fromString(const QString& text)
{
    const QString lower = text.toLower();
    if (lower == "fixed_amount" || lower == "discount_amount" || lower == "amount")
        return VoucherType::fixedAmount;
    if (lower == "premium_days" || lower == "days" || lower == "free_trial")
        return VoucherType::premiumDays;
    return VoucherType::percentage;
}
