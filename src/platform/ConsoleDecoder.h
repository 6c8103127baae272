#pragma once

#include <QByteArray>
#include <QString>

// Windows tools write in the console code page: UTF-8 when the bytes are valid UTF-8,
// otherwise GBK (code page 936) as on a Chinese system, else Latin-1.
class ConsoleDecoder
{
public:
    static QString decode(const QByteArray& bytes);
    static QByteArray encodeGbk(const QString& text); // for tests that play a Chinese console
};
