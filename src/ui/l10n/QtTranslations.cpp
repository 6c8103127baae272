/*
 * Keeps at most one Qt translator installed in the application, matching the last language code
 * passed to use().
 */
#include "ui/l10n/QtTranslations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

QtTranslations::QtTranslations(QString folder) : _folder(std::move(folder)) {}

QtTranslations::~QtTranslations()
{
    // QCoreApplication holds only a raw pointer, so the translator is taken out before its owner
    // deletes it.
    if (_translator)
        QCoreApplication::removeTranslator(_translator.get());
}

namespace {
QString& chosenFolder()
{
    static QString folder;
    return folder;
}
} // namespace

QString QtTranslations::defaultFolder()
{
    return chosenFolder().isEmpty() ? QLibraryInfo::path(QLibraryInfo::TranslationsPath) : chosenFolder();
}

void QtTranslations::setDefaultFolder(const QString& folder)
{
    chosenFolder() = folder;
}

bool QtTranslations::use(const QString& languageCode)
{
    // A repeated "zh" reports the earlier result: true only if its catalogue was installed.
    if (_language == languageCode)
        return languageCode != QLatin1String("zh") || _translator;
    // Recorded before loading, so a failed Chinese load is not tried again until another language
    // has been used.
    _language = languageCode;
    if (_translator) {
        QCoreApplication::removeTranslator(_translator.get());
        _translator.reset();
    }
    if (languageCode != QLatin1String("zh"))
        return true;
    auto translator = std::make_unique<QTranslator>();
    const QLocale chinese(QLocale::Chinese, QLocale::SimplifiedChineseScript, QLocale::China);
    if (!translator->load(chinese, QStringLiteral("qtbase"), QStringLiteral("_"), _folder))
        return false;
    QCoreApplication::installTranslator(translator.get());
    // Moving the owner leaves the object's address unchanged, so the pointer just installed stays
    // valid.
    _translator = std::move(translator);
    return true;
}
