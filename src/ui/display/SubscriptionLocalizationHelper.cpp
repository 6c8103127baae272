/*
 * Looks up a plan key's English and Chinese display names in a table built on the first call and
 * shared afterwards.
 */
#include "ui/display/SubscriptionLocalizationHelper.h"

#include <QHash>
#include <utility>

QString SubscriptionLocalizationHelper::getLocalizedPlanName(const QString& languageCode, const QString& planKey)
{
    // Keys must be written in lower case, since the lookup lowers its argument; an entry with a
    // capital would never be found. In each pair the English name comes first and the Chinese
    // second.
    static const QHash<QString, std::pair<QString, QString>> names{
        {QStringLiteral("free"), {QStringLiteral("Free Plan"), QStringLiteral("免费方案")}},
        {QStringLiteral("basic"), {QStringLiteral("Basic Plan"), QStringLiteral("基础方案")}},
        {QStringLiteral("premium"), {QStringLiteral("Premium Plan"), QStringLiteral("高级方案")}},
        {QStringLiteral("basic monthly"), {QStringLiteral("Basic Monthly"), QStringLiteral("基础月付")}},
        {QStringLiteral("basic yearly"), {QStringLiteral("Basic Yearly"), QStringLiteral("基础年付")}},
        {QStringLiteral("premium monthly"), {QStringLiteral("Premium Monthly"), QStringLiteral("高级月付")}},
        {QStringLiteral("premium quarterly"), {QStringLiteral("Premium Quarterly"), QStringLiteral("高级季付")}},
        {QStringLiteral("premium yearly"), {QStringLiteral("Premium Yearly"), QStringLiteral("高级年付")}},
        {QStringLiteral("enterprise monthly"), {QStringLiteral("Enterprise Monthly"), QStringLiteral("企业月付")}},
        {QStringLiteral("enterprise yearly"), {QStringLiteral("Enterprise Yearly"), QStringLiteral("企业年付")}},
    };
    const auto found = names.constFind(planKey.toLower());
    // The fallback returns planKey itself, not the lowered copy, so an unknown key keeps its
    // capitals.
    if (found == names.constEnd())
        return planKey;
    // Only the exact code "zh" selects Chinese; a longer code such as "zh-CN" gets the English
    // name.
    return languageCode == QLatin1String("zh") ? found->second : found->first;
}
