#pragma once

#include "base/DateTime.h"
#include "models/User.h"

#include <QString>
#include <optional>

// The account cards of the home tab: the daily time card (its seconds, figure, colour and
// bar), the membership card and the dates of both cards, as functions of the values shown.
// Dates are written through the C locale, so they read the same on every Windows language.
class AccountCardRules
{
public:
    // A figure below this many seconds is red.
    static constexpr qint64 lowSeconds = 300;
    // A free account's bar is drawn against at least one hour.
    static constexpr qint64 freeScaleSeconds = 3600;

    struct TimeCard
    {
        qint64 remainingSeconds = 0;
        bool premium = false;
        bool counting = false;
        QString figure;
        // "green", "red", "orange" or "blue".
        QString color;
        double progress = 0.0;
        QString serverNote;
        // "orange", "green" or "grey".
        QString serverNoteColor;
    };

    struct MembershipCard
    {
        bool expired = false;
        QString pill;
        QString figure;
        QString figureLabel;
        // Empty without an expiry.
        QString expiryLine;
    };

    // `accountUser`: the account service's user (its counters); `groupUser`: the user-group
    // state's user (premium display, counting, scale); `groupRemaining`: the user-group state's
    // remaining time, used without a signed-in account.
    static qint64 remainingSeconds(const User* accountUser, qint64 groupRemaining);
    static TimeCard timeCard(const User* accountUser, const User* groupUser, qint64 groupRemaining, bool connected,
                             bool premiumServer, bool chinese);
    // "00:00:00" below 1 s, else HH:MM:SS with the hours never cut.
    static QString formatTime(qint64 seconds);
    static double progressValue(const User* groupUser, qint64 remainingSeconds);

    static MembershipCard membershipCard(const User& user, const DateTime& now, bool chinese);
    // "yyyy-MM-dd" in the stored time's own zone.
    static QString membershipDate(const DateTime& date);
    // "2025年01月05日" in Chinese, else "Jan 05, 2025", in the stored time's own zone.
    static QString checkinDate(const DateTime& date, bool chinese);
};
