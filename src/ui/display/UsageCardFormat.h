#pragma once

#include <QObject>
#include <QString>
#include <QVariantList>

// What the dashboard's cards show, as plain functions of the values they are given: the time
// card's countdown figure and durations, the data card's sizes, share and colours, the group
// badge and the features of a group. The views call them through the one instance that QML
// holds (UsageCards); the texts are English only, whatever the UI language.
class UsageCardFormat : public QObject
{
    Q_OBJECT
public:
    // A time below this is shown in red.
    static constexpr qint64 lowTimeSeconds = 300;
    // A monthly allowance above 100 GiB counts as unlimited.
    static constexpr qint64 unlimitedDataBytes = 107'374'182'400LL;

    using QObject::QObject;

    // Time card.
    Q_INVOKABLE static qint64 remainingSeconds(qint64 dailyTimeLimit, qint64 dailyTimeUsed, qint64 freeTimeRemaining,
                                               bool isPremium);
    // "Unlimited", else H:MM:SS with the hours unpadded (3725 s: 1:02:05).
    Q_INVOKABLE static QString formattedTime(qint64 remaining, bool isPremium);
    // "30 min", "1 hr 30 min", "2 hr 01 min".
    Q_INVOKABLE static QString formatDuration(qint64 seconds);
    // Share of today's allowance used, 0..1 (0 for premium or without a daily limit).
    Q_INVOKABLE static double timeUsage(qint64 dailyTimeLimit, qint64 dailyTimeUsed, qint64 freeTimeRemaining, bool isPremium);
    Q_INVOKABLE static bool timeIsLow(qint64 remaining, bool isPremium);

    // Data card.
    Q_INVOKABLE static bool isUnlimitedData(qint64 monthlyDataLimit);
    Q_INVOKABLE static double dataUsage(qint64 monthlyDataUsed, qint64 monthlyDataLimit);
    // 1024-based: "1023 B", "1.5 KB", "2.0 MB", "5.00 GB".
    Q_INVOKABLE static QString formatDataSize(qint64 bytes);
    // "red" above 0.9, "orange" above 0.7, else "primary".
    Q_INVOKABLE static QString dataBarColor(double share);
    // "45.0%".
    Q_INVOKABLE static QString percentText(double share);

    // Reward card.
    Q_INVOKABLE static QString fixed(double value, int decimals);

    // Group badge: compared in lower case.
    Q_INVOKABLE static QString badgeName(const QString& userGroup);
    // "blue", "purple", "amber" or "grey".
    Q_INVOKABLE static QString badgeColor(const QString& userGroup);
    Q_INVOKABLE static QString badgeIcon(const QString& userGroup);

    // Dashboard: the features of a group as stored (case-sensitive), maps of icon, title and
    // description; "Your FREE Plan Features".
    Q_INVOKABLE static QVariantList featureList(const QString& userGroup);
    Q_INVOKABLE static QString featureTitle(const QString& userGroup);
    // The check-in card is shown for a free user whose plan, in lower case, is "free".
    static bool showsCheckinCard(bool isFreeUser, const QString& subscriptionPlan);
};
