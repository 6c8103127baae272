/*
 * Carries an error's English text as what() and its Chinese text beside it.
 */
#include "base/LocalizedError.h"

LocalizedError::LocalizedError(const QString& english, const QString& chinese)
    : std::runtime_error(english.toStdString()), _chinese(chinese)
{
}

QString LocalizedError::chineseOf(const std::exception& error)
{
    // Callers hold a plain std::exception, so its dynamic type decides whether Chinese text
    // exists.
    if (const auto* localized = dynamic_cast<const LocalizedError*>(&error))
        return localized->chinese();
    return QString::fromUtf8(error.what());
}

QString LocalizedError::textOf(const std::exception& error, bool chinese)
{
    return chinese ? chineseOf(error) : QString::fromUtf8(error.what());
}
