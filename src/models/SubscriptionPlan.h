#pragma once

#include "base/Json.h"

#include <QString>
#include <QStringList>
#include <optional>

// One purchasable plan of the plans list. The reader never fails on content: an unreadable
// value takes its default (only a non-object input fails; see models/JsonRecordReader.h).
struct SubscriptionPlan
{
    qint64 id = 0;
    QString name;
    QString nameCn;
    QString description;
    double price = 0.0; // US dollars
    qint64 duration = 0; // days
    QString type = QStringLiteral("basic");
    QStringList features;
    QStringList featuresCn;
    std::optional<double> originalPrice;
    bool popular = false;

    static std::optional<SubscriptionPlan> fromJson(const Json& map, QString* error = nullptr);

    // The language codes are like "zh" and "en".
    QString getLocalizedName(const QString& languageCode) const;
    QStringList getLocalizedFeatures(const QString& languageCode) const;
    QString getLocalizedDurationText(const QString& languageCode) const;
    QString getFormattedPrice() const;         // "$9.90"
    QString getFormattedOriginalPrice() const; // empty unless above the price
    qint64 getSavingPercentage() const;
};
