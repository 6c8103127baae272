/*
 * Turns one voucher into the texts, icon names and colour names its card draws. cardOf is the
 * entry that gathers everything into one map; the other functions each supply one entry and can
 * also be called alone. Nothing is kept between calls, so the result depends only on the voucher,
 * the language flag and whatever isExpired() reports at that moment. The badge goes by the parsed
 * voucher type, while icon and colour go by the raw type text.
 */
#include "ui/account/VoucherCardFormat.h"

#include "models/Voucher.h"
#include "models/VoucherType.h"

#include <algorithm>
#include <cmath>

namespace {

// Converts a backend number for display: 9.6 becomes 10 when rounded and 9 when truncated. The
// clamp has to come before the cast, because casting a double outside the qint64 range is
// undefined; 1e15 is well inside that range and a double still holds it exactly.
qint64 voucherWholeNumber(double value, bool rounded)
{
    // NaN would pass through std::clamp unchanged and reach the cast, so it is caught here,
    // together with the infinities, and shown as 0.
    if (!std::isfinite(value))
        return 0;
    // Values come from the backend: beyond what a badge can show they are clamped, not undefined.
    const double whole = rounded ? std::round(value) : std::trunc(value);
    return qint64(std::clamp(whole, -1e15, 1e15));
}

} // namespace

// Money is rounded, percentages and days are cut off: 9.99 gives "$10 OFF" as a fixed amount but
// "9% OFF" as a percentage.
QString VoucherCardFormat::formattedValue(const QString& type, double value)
{
    switch (VoucherTypeExtension::fromString(type)) {
    case VoucherType::fixedAmount:
        return QStringLiteral("$%1 OFF").arg(voucherWholeNumber(value, true));
    case VoucherType::premiumDays:
        return QStringLiteral("%1 Days").arg(voucherWholeNumber(value, false));
    case VoucherType::percentage:
        // Leaves the switch for the return below, which also serves any type value without a case
        // here.
        break;
    }
    return QStringLiteral("%1% OFF").arg(voucherWholeNumber(value, false));
}

// Compares without regard to case, so "Fixed_Amount" and "fixed_amount" give the same icon. A text
// that matches none of the lists gets the general offer icon.
QString VoucherCardFormat::typeIcon(const QString& type)
{
    const QString kind = type.toLower();
    if (kind == QLatin1String("percentage") || kind == QLatin1String("discount_percentage"))
        return QStringLiteral("percent");
    if (kind == QLatin1String("fixed_amount") || kind == QLatin1String("discount_amount") || kind == QLatin1String("amount"))
        return QStringLiteral("attach_money");
    if (kind == QLatin1String("premium_days") || kind == QLatin1String("days") || kind == QLatin1String("free_trial"))
        return QStringLiteral("calendar_today");
    if (kind == QLatin1String("plan_upgrade"))
        return QStringLiteral("arrow_upward");
    return QStringLiteral("local_offer");
}

// Goes through typeIcon so that the type texts are listed in one place: "free_trial" gives
// "calendar_today" and from that "orange". An icon renamed there must be renamed here too, or its
// colour falls back to "blueGrey".
QString VoucherCardFormat::typeColor(const QString& type)
{
    const QString icon = typeIcon(type);
    if (icon == QLatin1String("percent"))
        return QStringLiteral("blue");
    if (icon == QLatin1String("attach_money"))
        return QStringLiteral("green");
    if (icon == QLatin1String("calendar_today"))
        return QStringLiteral("orange");
    if (icon == QLatin1String("arrow_upward"))
        return QStringLiteral("purple");
    return QStringLiteral("blueGrey");
}

QString VoucherCardFormat::stateOf(const Voucher& voucher)
{
    if (voucher.isExpired())
        return QStringLiteral("expired");
    return voucher.redeemedAt ? QStringLiteral("redeemed") : QStringLiteral("active");
}

QString VoucherCardFormat::formatDate(const DateTime& time)
{
    const QDate day = time.date();
    return QStringLiteral("%1/%2/%3").arg(day.day()).arg(day.month()).arg(day.year());
}

QVariantMap VoucherCardFormat::cardOf(const Voucher& voucher, bool chinese)
{
    QVariantMap card{{"code", voucher.code},
                     {"description", voucher.description},
                     {"state", stateOf(voucher)},
                     {"valueText", formattedValue(voucher.type, voucher.value)},
                     {"typeIcon", typeIcon(voucher.type)},
                     {"typeColor", typeColor(voucher.type)}};
    if (voucher.redeemedAt) {
        card.insert("statusIcon", QStringLiteral("check_circle"));
        card.insert("statusLabel", chinese ? QStringLiteral("兑换日期") : QStringLiteral("Redeemed"));
        // The test of redeemedAt above is what allows the dereference. A voucher redeemed and
        // since expired gets this green row although its "state" entry says "expired".
        card.insert("statusValue", formatDate(*voucher.redeemedAt));
        card.insert("statusColor", QStringLiteral("green"));
    } else if (voucher.isExpired()) {
        card.insert("statusIcon", QStringLiteral("error_outline"));
        card.insert("statusLabel", QStringLiteral("Expired"));
        card.insert("statusValue", voucher.formattedExpirationDate().value_or(QString()));
        card.insert("statusColor", QStringLiteral("red"));
    } else {
        card.insert("statusIcon", QStringLiteral("schedule"));
        card.insert("statusLabel", QStringLiteral("Valid until"));
        // A missing expiration date reads "Forever" here, while the expired row above leaves its
        // value empty.
        card.insert("statusValue", voucher.formattedExpirationDate().value_or(QStringLiteral("Forever")));
        card.insert("statusColor", QStringLiteral("muted"));
    }
    return card;
}
