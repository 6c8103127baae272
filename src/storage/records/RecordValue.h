#pragma once

#include "base/DateTime.h"

#include <QString>
#include <QStringList>
#include <concepts>
#include <optional>
#include <variant>

// One typed value of the record store: no value, integer, real, boolean, text, date-time or
// list of text. Kinds are never converted into one another (an integer is no real).
// Constructing from an empty std::optional or a null DateTime gives no value, so an optional
// record field can be written as it stands: writer.writeField(14, server.flagUrl).
class RecordValue
{
public:
    enum class Kind : quint8 { none = 0, integer = 1, real = 2, boolean = 3, text = 4, dateTime = 5, textList = 6 };

    RecordValue() = default;
    RecordValue(std::nullopt_t) {}
    RecordValue(bool value) : _value(value) {}
    template <std::integral I>
        requires(!std::same_as<I, bool>)
    RecordValue(I value) : _value(qint64(value))
    {
    }
    RecordValue(double value) : _value(value) {}
    RecordValue(const QString& text) : _value(text) {}
    RecordValue(const char* text) : _value(QString::fromUtf8(text)) {}
    RecordValue(const DateTime& time);
    RecordValue(const QStringList& list) : _value(list) {}
    template <typename T>
    RecordValue(const std::optional<T>& value)
    {
        if (value)
            *this = RecordValue(*value);
    }

    Kind kind() const { return Kind(_value.index()); }
    bool isNone() const { return kind() == Kind::none; }
    static QString kindName(Kind kind);

    // The value when it is of that kind, else nothing.
    std::optional<qint64> integer() const { return get<qint64>(); }
    std::optional<double> real() const { return get<double>(); }
    std::optional<bool> boolean() const { return get<bool>(); }
    std::optional<QString> text() const { return get<QString>(); }
    std::optional<DateTime> dateTime() const { return get<DateTime>(); }
    std::optional<QStringList> textList() const { return get<QStringList>(); }

    friend bool operator==(const RecordValue& a, const RecordValue& b) { return a._value == b._value; }

private:
    template <typename T>
    std::optional<T> get() const
    {
        if (const T* value = std::get_if<T>(&_value))
            return *value;
        return std::nullopt;
    }

    // Index order is the Kind order.
    std::variant<std::monostate, qint64, double, bool, QString, DateTime, QStringList> _value;
};
