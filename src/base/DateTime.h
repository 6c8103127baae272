#pragma once

#include <QDate>
#include <QDateTime>
#include <QString>
#include <QtGlobal>
#include <optional>

// A point in time with microsecond precision, held as local or UTC time (QDateTime keeps
// milliseconds only). Local is the default: the client stores and shows local times.
class DateTime
{
public:
    DateTime() = default; // the null time

    static DateTime fromMicrosecondsSinceEpoch(qint64 microseconds, bool utc = false);
    static DateTime fromMillisecondsSinceEpoch(qint64 milliseconds, bool utc = false);
    static DateTime fromQDateTime(const QDateTime& time, int extraMicroseconds = 0);
    static DateTime local(int year, int month, int day, int hour = 0, int minute = 0, int second = 0,
                          int millisecond = 0, int microsecond = 0);
    static DateTime utc(int year, int month, int day, int hour = 0, int minute = 0, int second = 0,
                        int millisecond = 0, int microsecond = 0);

    // ISO-8601 reader: "2024-05-01", "2024-05-01T09:30", "2024-05-01 09:30:12.345678",
    // with an optional "Z" or "+08:00"/"+0800" zone (a zone gives a UTC time). Fractions
    // longer than six digits are cut. Nothing when the text is no such date.
    static std::optional<DateTime> parseIso(const QString& text);

    bool isNull() const { return !_valid; }
    bool isUtc() const { return _utc; }

    qint64 microsecondsSinceEpoch() const { return _micros; }
    qint64 millisecondsSinceEpoch() const;
    int microsecond() const; // 0..999, the part below the millisecond

    DateTime toLocal() const;
    DateTime toUtc() const;
    QDateTime toQDateTime() const; // millisecond precision
    QDate date() const;            // calendar date in the time's own zone

    // yyyy-MM-ddTHH:mm:ss.mmm, three more digits when the microseconds are not zero, and a
    // "Z" for a UTC time; no zone designator for a local time.
    QString toIsoString() const;

    DateTime addMicroseconds(qint64 microseconds) const;
    DateTime addMilliseconds(qint64 milliseconds) const;
    DateTime addSeconds(qint64 seconds) const;
    DateTime addDays(qint64 days) const; // calendar days in the time's own zone

    // Signed difference this - other.
    qint64 microsecondsTo(const DateTime& later) const { return later._micros - _micros; }
    qint64 millisecondsTo(const DateTime& later) const;

    friend bool operator==(const DateTime& a, const DateTime& b)
    {
        return a._valid == b._valid && a._micros == b._micros && a._utc == b._utc;
    }
    friend bool operator!=(const DateTime& a, const DateTime& b) { return !(a == b); }
    friend bool operator<(const DateTime& a, const DateTime& b) { return a._micros < b._micros; }
    friend bool operator>(const DateTime& a, const DateTime& b) { return b < a; }
    friend bool operator<=(const DateTime& a, const DateTime& b) { return !(b < a); }
    friend bool operator>=(const DateTime& a, const DateTime& b) { return !(a < b); }

    // Same instant, regardless of local/UTC.
    bool isAtSameMomentAs(const DateTime& other) const { return _micros == other._micros; }

private:
    DateTime(qint64 micros, bool utc) : _micros(micros), _utc(utc), _valid(true) {}

    qint64 _micros = 0;
    bool _utc = false;
    bool _valid = false;
};
