#pragma once

#include <QString>

// The display name of a user's plan key ("premium yearly" gives "Premium Yearly" or
// "高级年付"); a key it does not know comes back as it stands.
class SubscriptionLocalizationHelper
{
public:
    static QString getLocalizedPlanName(const QString& languageCode, const QString& planKey);
};
