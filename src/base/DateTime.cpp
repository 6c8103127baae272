/*
 * Keeps a time as a microsecond count since the Unix epoch, with a flag that says whether to read
 * it as UTC or local. Calendar work goes through QDateTime, which stops at milliseconds, so the
 * last three digits travel beside it and are added back. Invalid input gives the null time, or
 * nothing from parseIso, and a null time stays null through conversions and additions.
 */
#include "base/DateTime.h"

#include <QRegularExpression>
#include <QTimeZone>

namespace {
// Rounds towards minus infinity where C++ division rounds towards zero, so times before 1970 split
// correctly: -1 by 1000 gives -1, not 0.
qint64 floorDiv(qint64 value, qint64 divisor)
{
    qint64 quotient = value / divisor;
    if ((value % divisor != 0) && ((value < 0) != (divisor < 0)))
        --quotient;
    return quotient;
}

// The common gate of local(), utc() and parseIso(): impossible dates such as 30 February end here.
std::optional<DateTime> build(const QDate& date, const QTime& time, int microsecond, bool utc)
{
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    const QDateTime qt(date, time, utc ? Qt::UTC : Qt::LocalTime);
    // Beyond about 275,000 years the microsecond count would overflow.
    constexpr qint64 maxMilliseconds = 8640000000000000LL;
    // In microseconds the limit is 8.64e18, below the 9.22e18 that qint64 can hold.
    if (!qt.isValid() || qAbs(qt.toMSecsSinceEpoch()) > maxMilliseconds)
        return std::nullopt;
    return DateTime::fromQDateTime(qt, microsecond);
}
} // namespace

DateTime DateTime::fromMicrosecondsSinceEpoch(qint64 microseconds, bool utc)
{
    return DateTime(microseconds, utc);
}

DateTime DateTime::fromMillisecondsSinceEpoch(qint64 milliseconds, bool utc)
{
    return DateTime(milliseconds * 1000, utc);
}

DateTime DateTime::fromQDateTime(const QDateTime& time, int extraMicroseconds)
{
    if (!time.isValid())
        return DateTime();
    // A fixed offset is dropped, and the same instant is kept as UTC.
    const bool utc = time.timeSpec() == Qt::UTC || time.timeSpec() == Qt::OffsetFromUTC;
    return DateTime(time.toMSecsSinceEpoch() * 1000 + extraMicroseconds, utc);
}

DateTime DateTime::local(int year, int month, int day, int hour, int minute, int second, int millisecond,
                         int microsecond)
{
    return build(QDate(year, month, day), QTime(hour, minute, second, millisecond), microsecond, false)
        .value_or(DateTime());
}

DateTime DateTime::utc(int year, int month, int day, int hour, int minute, int second, int millisecond,
                       int microsecond)
{
    return build(QDate(year, month, day), QTime(hour, minute, second, millisecond), microsecond, true)
        .value_or(DateTime());
}

std::optional<DateTime> DateTime::parseIso(const QString& text)
{
    static const QRegularExpression pattern(
        R"(^\s*([+-]?\d{4,6})-(\d{2})-(\d{2})(?:[T ](\d{2})(?::?(\d{2})(?::?(\d{2})(?:[.,](\d+))?)?)?)?)"
        R"(\s*(Z|z|[+-]\d{2}(?::?\d{2})?)?\s*$)");
    const QRegularExpressionMatch m = pattern.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    const int hour = m.captured(4).isEmpty() ? 0 : m.captured(4).toInt();
    const int minute = m.captured(5).isEmpty() ? 0 : m.captured(5).toInt();
    const int second = m.captured(6).isEmpty() ? 0 : m.captured(6).toInt();
    // Padding before cutting fixes the scale: "5" becomes 500000 and "3456789" becomes 345678.
    const QString fraction = (m.captured(7) + "000000").left(6);
    const int micros = fraction.toInt();
    const QString zone = m.captured(8);
    if (hour > 23 || minute > 59 || second > 59)
        return std::nullopt;
    const QTime time(hour, minute, second, micros / 1000);
    if (zone.isEmpty())
        return build(date, time, micros % 1000, false);

    // Reads the clock digits as if they were UTC; the offset is taken off below.
    auto utcTime = build(date, time, micros % 1000, true);
    if (!utcTime)
        return std::nullopt;
    if (zone.compare("Z", Qt::CaseInsensitive) == 0)
        return utcTime;
    QString digits = zone.mid(1);
    digits.remove(':');
    const int offsetMinutes = digits.left(2).toInt() * 60 + (digits.size() > 2 ? digits.mid(2, 2).toInt() : 0);
    const qint64 sign = zone.startsWith('-') ? -1 : 1;
    // 09:30+08:00 is 480 minutes ahead of UTC, so it becomes 01:30Z; 09:30-05:30 becomes 15:00Z.
    return utcTime->addMicroseconds(-sign * offsetMinutes * 60LL * 1000000LL);
}

qint64 DateTime::millisecondsSinceEpoch() const
{
    return floorDiv(_micros, 1000);
}

int DateTime::microsecond() const
{
    // Stays within 0..999 before 1970 too: a count of -1 gives -1 - (-1 * 1000) = 999.
    return int(_micros - floorDiv(_micros, 1000) * 1000);
}

DateTime DateTime::toLocal() const
{
    // Same count, other flag: the instant stays, yet == sees a different value once the flag has
    // changed.
    return _valid ? DateTime(_micros, false) : DateTime();
}

DateTime DateTime::toUtc() const
{
    return _valid ? DateTime(_micros, true) : DateTime();
}

QDateTime DateTime::toQDateTime() const
{
    if (!_valid)
        return QDateTime();
    return QDateTime::fromMSecsSinceEpoch(millisecondsSinceEpoch(), _utc ? Qt::UTC : Qt::LocalTime);
}

QDate DateTime::date() const
{
    return toQDateTime().date();
}

QString DateTime::toIsoString() const
{
    if (!_valid)
        return QString();
    QString text = toQDateTime().toString("yyyy-MM-ddTHH:mm:ss.zzz");
    // Padded to keep its decimal place: 45 after .123 gives .123045.
    if (microsecond() != 0)
        text += QString::number(microsecond()).rightJustified(3, '0');
    if (_utc)
        text += 'Z';
    return text;
}

DateTime DateTime::addMicroseconds(qint64 microseconds) const
{
    return _valid ? DateTime(_micros + microseconds, _utc) : DateTime();
}

DateTime DateTime::addMilliseconds(qint64 milliseconds) const
{
    return addMicroseconds(milliseconds * 1000);
}

DateTime DateTime::addSeconds(qint64 seconds) const
{
    return addMicroseconds(seconds * 1000000);
}

DateTime DateTime::addDays(qint64 days) const
{
    if (!_valid)
        return DateTime();
    // Calendar arithmetic keeps the local hour across a daylight-saving change, where adding 24
    // hours would shift it. The microseconds are handed over separately because QDateTime drops
    // them.
    return fromQDateTime(toQDateTime().addDays(days), microsecond());
}

qint64 DateTime::millisecondsTo(const DateTime& later) const
{
    // Rounds down: 1500 microseconds give 1 and -1500 give -2, so swapping the two times can
    // change the size.
    return floorDiv(microsecondsTo(later), 1000);
}
