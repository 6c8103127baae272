#pragma once

#include <QString>
#include <concepts>

// The key of a record in a box: an integer (the server cache uses 0, 1, 2, ... in list order)
// or a text. Keys sort integers first, ascending, then texts.
class RecordKey
{
public:
    template <std::integral I>
        requires(!std::same_as<I, bool>)
    RecordKey(I number) : _number(qint64(number))
    {
    }
    RecordKey(QString text) : _isText(true), _text(std::move(text)) {}
    RecordKey(const char* text) : RecordKey(QString::fromUtf8(text)) {}

    bool isInteger() const { return !_isText; }
    bool isText() const { return _isText; }
    qint64 integer() const { return _number; }
    const QString& text() const { return _text; }
    QString toString() const { return _isText ? _text : QString::number(_number); }

    friend bool operator==(const RecordKey& a, const RecordKey& b)
    {
        return a._isText == b._isText && a._number == b._number && a._text == b._text;
    }
    friend bool operator<(const RecordKey& a, const RecordKey& b)
    {
        if (a._isText != b._isText)
            return !a._isText;
        return a._isText ? a._text < b._text : a._number < b._number;
    }

private:
    bool _isText = false;
    qint64 _number = 0;
    QString _text;
};
