#pragma once

#include <QString>
#include <exception>
#include <stdexcept>

// An error whose text a screen may show in Chinese too: what() is the English text, chinese()
// the Chinese one (the English one where no Chinese was given).
class LocalizedError : public std::runtime_error
{
public:
    LocalizedError(const QString& english, const QString& chinese);

    const QString& chinese() const { return _chinese; }

    // The text of any error in the screen's language.
    static QString textOf(const std::exception& error, bool chinese);
    // The Chinese text of any error (its what() when it has none).
    static QString chineseOf(const std::exception& error);

private:
    QString _chinese;
};
