#pragma once

#include <QString>
#include <memory>
#include <optional>

class QTranslator;

// Qt's own texts (the file dialog's buttons and labels) in the UI language: Qt's catalogue
// for Simplified Chinese, "qtbase_zh_CN.qm" in Qt's translations folder (Debian's
// qt6-translations-l10n; the translations folder of the Windows bundle), while the UI
// language is Chinese, and Qt's built-in English otherwise.
class QtTranslations
{
public:
    explicit QtTranslations(QString folder = defaultFolder());
    ~QtTranslations();

    // Qt's translations folder, unless another was set (a test's).
    static QString defaultFolder();
    static void setDefaultFolder(const QString& folder);

    // Installs the catalogue of the language code ("zh"), or removes it for any other; false
    // when the folder holds none for Chinese (Qt's English then stays). The language in use
    // again changes nothing.
    bool use(const QString& languageCode);
    bool isInstalled() const { return _translator != nullptr; }

private:
    QString _folder;
    std::optional<QString> _language;
    std::unique_ptr<QTranslator> _translator;
};
