/*
 * Builds a SubscriptionPlan from one JSON entry and prepares its texts for display. fromJson turns
 * most values into text first and parses that text, so 30 and "30" read alike, and each value that
 * cannot be read takes a default. The display methods work from the stored fields alone and use
 * Chinese for the exact code "zh", otherwise the default wording.
 */
#include "models/SubscriptionPlan.h"

#include "models/JsonRecordReader.h"

#include <cmath>

namespace {

// Nothing means that the reader found no value; an empty text is a value and is kept.
std::optional<QString> textOf(const JsonRecordReader& r, std::string_view key)
{
    const Json* value = r.value(key);
    return value ? std::optional<QString>(JsonUtil::textOf(*value)) : std::nullopt;
}

// The whole text must be a decimal integer apart from surrounding spaces: " 30 " gives 30, while
// "30.5" gives nothing.
std::optional<qint64> decimalInteger(const std::optional<QString>& text)
{
    if (!text)
        return std::nullopt;
    bool ok = false;
    const qint64 value = text->trimmed().toLongLong(&ok, 10);
    return ok ? std::optional<qint64>(value) : std::nullopt;
}

// A price that is not a finite number is treated as unreadable.
std::optional<double> decimalNumber(const std::optional<QString>& text)
{
    if (!text)
        return std::nullopt;
    bool ok = false;
    const double value = text->trimmed().toDouble(&ok);
    return ok && std::isfinite(value) ? std::optional<double>(value) : std::nullopt;
}

// A missing value or a single scalar gives an empty list.
QStringList textsOf(const Json* value)
{
    QStringList texts;
    if (value && (value->is_array() || value->is_object()))
        for (const Json& item : *value) // an object yields its values in order
            texts.append(JsonUtil::textOf(item));
    return texts;
}

// Compares as a double, so both 1 and 1.0 count, while 2 does not.
bool isOne(const Json& value)
{
    return value.is_number() && value.get<double>() == 1.0;
}

QString money(double amount)
{
    return "$" + QString::number(amount, 'f', 2);
}

} // namespace

std::optional<SubscriptionPlan> SubscriptionPlan::fromJson(const Json& map, QString* error)
{
    JsonRecordReader r(map, QStringLiteral("SubscriptionPlan"));
    const QString name = textOf(r, "name").value_or(QString());
    // Kept as text because it may be the word "trial", which stands for 7 days. Any other text
    // that is not an integer gives 0.
    const std::optional<QString> durationText = textOf(r, "duration");
    const Json* popular = r.value("popular");
    // A plan without a Chinese name gets the plain one. The original price is chosen by presence:
    // an unreadable originalPrice leaves it empty even if original_price is readable.
    SubscriptionPlan plan{
        .id = decimalInteger(textOf(r, "id")).value_or(0),
        .name = name,
        .nameCn = textOf(r, "name_cn").value_or(name),
        .description = textOf(r, "description").value_or(QString()),
        .price = decimalNumber(textOf(r, "price")).value_or(0.0),
        .duration = durationText == QStringLiteral("trial") ? 7 : decimalInteger(durationText).value_or(0),
        .type = textOf(r, "type").value_or(QStringLiteral("basic")),
        .features = textsOf(r.value("features")),
        .featuresCn = textsOf(r.value("features_cn")),
        .originalPrice = decimalNumber(r.has("originalPrice") ? textOf(r, "originalPrice") : textOf(r, "original_price")),
        .popular = popular && (isOne(*popular) || (popular->is_boolean() && popular->get<bool>())
                               || (popular->is_string() && popular->get_ref<const std::string&>() == "1")),
    };
    return r.finish(std::move(plan), error);
}

QString SubscriptionPlan::getLocalizedName(const QString& languageCode) const
{
    return languageCode == "zh" && !nameCn.isEmpty() ? nameCn : name;
}

QStringList SubscriptionPlan::getLocalizedFeatures(const QString& languageCode) const
{
    return languageCode == "zh" && !featuresCn.isEmpty() ? featuresCn : features;
}

QString SubscriptionPlan::getLocalizedDurationText(const QString& languageCode) const
{
    const bool chinese = languageCode == "zh";
    // Plural for every count but one ("0 days"); months and years are at least 1 here.
    auto english = [](qint64 n, const char* unit) {
        return QString::number(n) + ' ' + unit + (n != 1 ? "s" : "");
    };
    // Whole units only, the rest is dropped: 400 days read as 1 year, 45 as 1 month and 360 as 12
    // months. The largest unit is tested first.
    if (duration >= 365) {
        const qint64 years = duration / 365;
        return chinese ? QString::number(years) + " 年" : english(years, "year");
    }
    if (duration < 30)
        return chinese ? QString::number(duration) + " 天" : english(duration, "day");
    const qint64 months = duration / 30;
    return chinese ? QString::number(months) + " 个月" : english(months, "month");
}

QString SubscriptionPlan::getFormattedPrice() const
{
    return money(price);
}

QString SubscriptionPlan::getFormattedOriginalPrice() const
{
    return originalPrice && *originalPrice > price ? money(*originalPrice) : QString();
}

qint64 SubscriptionPlan::getSavingPercentage() const
{
    // Without a real reduction the saving is 0; this also keeps two zero prices from reaching the
    // division. An original price of 20 and a price of 15 give 25.
    if (!originalPrice || *originalPrice <= price)
        return 0;
    return JsonUtil::roundToInteger((*originalPrice - price) * 100 / *originalPrice).value_or(0);
}
