#pragma once

#include "platform/FolderOpener.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QStringList>
#include <memory>

class Paths;
class UrlLauncher;

// The share dialog's controller: the site address as QR code, links and share text, the
// clipboard buttons and the save of the QR code as a PNG in Downloads (else Documents).
// The view calls close() when the dialog goes, so a save that ends later shows nothing.
class ShareDialogController : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString siteAddress READ siteAddress CONSTANT)
    Q_PROPERTY(QString shareText READ shareText CONSTANT)
    Q_PROPERTY(QStringList qrModules READ qrModules CONSTANT)
    Q_PROPERTY(bool isSaving READ isSaving NOTIFY isSavingChanged)
    Q_PROPERTY(QString languageCode READ languageCode WRITE setLanguageCode NOTIFY languageCodeChanged)
public:
    static constexpr qreal savePixelRatio = 3.0;

    // Paths, URL launcher and folder opener of the installed platform when none are given.
    explicit ShareDialogController(QObject* parent = nullptr);
    ShareDialogController(QString siteAddress, std::shared_ptr<Paths> paths, std::shared_ptr<UrlLauncher> launcher,
                          FolderOpener folderOpener, QObject* parent = nullptr);

    QString siteAddress() const { return _siteAddress; }
    QString shareText() const;
    QStringList qrModules() const { return _qrModules; }
    bool isSaving() const { return _isSaving; }
    QString languageCode() const { return _languageCode; }
    void setLanguageCode(const QString& code);

    Q_INVOKABLE void launchUrl();
    Q_INVOKABLE void copyLink();
    Q_INVOKABLE void shareApp();
    Q_INVOKABLE void saveQrCode();
    Q_INVOKABLE void openFolder(const QString& folder);
    Q_INVOKABLE void close() { _open = false; }
    // The view keeps one dialog and opens it again: it opens as a fresh one, with nothing of a
    // save started before it closed (neither its notice nor a disabled Save button).
    Q_INVOKABLE void reopen();

    // The save itself; saveQrCode starts it without waiting.
    QCoro::Task<> save();

signals:
    void isSavingChanged();
    void languageCodeChanged();
    // kind: "info", "success" or "error"; actionFolder: the folder "Open Folder" opens, or empty.
    // A folder that cannot be opened (gone, a link) gets an error notice of its own.
    void snackBar(const QString& message, const QString& kind, int durationMs, const QString& actionText,
                  const QString& actionFolder);

private:
    QString pick(const char* english, const char* chinese) const;
    QString targetFolder() const;
    QString freshFilePath(const QString& folder) const;
    void setSaving(bool saving);

    QString _siteAddress;
    std::shared_ptr<Paths> _paths;
    std::shared_ptr<UrlLauncher> _launcher;
    FolderOpener _folderOpener;
    QStringList _qrModules;
    QString _languageCode = QStringLiteral("en");
    bool _isSaving = false;
    bool _open = true;
    int _openedTimes = 0; // a save belongs to the opening it started in
};
