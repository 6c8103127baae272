#include "app/PreferenceFileRepair.h"

#include "base/SafeFolder.h"
#include "logging/StartupLog.h"
#include "platform/SafeFileSystem.h"
#include "storage/PreferenceStore.h"

#include <QCoreApplication>
#include <QDir>
#include <exception>

namespace {
void log(const QString& message)
{
    StartupLog::write(message);
}

// Judged exactly as the store reads it: a file kept here that the store then refused would
// leave every later start without preferences, since nothing rewrites it.
bool isReadablePreferenceFile(const QByteArray& bytes)
{
    return PreferenceStore::readDocument(bytes).has_value();
}

// The default company folder of the preference store: the organisation the application names.
QString defaultCompanyFolder()
{
    const QString organisation = QCoreApplication::organizationName();
    return organisation.isEmpty() ? QStringLiteral("Quorvia") : organisation;
}
} // namespace

QStringList PreferenceFileRepair::candidateFiles(const QString& appData)
{
    const QString name = PreferenceStore::fileName();
    const QStringList folders{appData + QStringLiteral("/Quorvia/Quorvia"), appData + QStringLiteral("/Quorvia"),
                              appData + '/' + defaultCompanyFolder() + QStringLiteral("/Quorvia")};
    QStringList files;
    for (const QString& folder : folders) {
        const QString file = QDir::cleanPath(folder + '/' + name);
        if (!files.contains(file))
            files << file;
    }
    return files;
}

QCoro::Task<void> PreferenceFileRepair::initPreferencesWithRecovery(std::optional<QString> appData)
{
    log(QStringLiteral("Initializing preferences store..."));
    co_await cleanCorruptedPreferenceFiles(appData);
    try {
        PreferenceStore& store = PreferenceStore::instance();
        store.reload();
        if (store.loadFailed())
            throw std::runtime_error(store.loadError().toStdString());
        log(QStringLiteral("✓ Preferences store loaded"));
    } catch (const std::exception& error) {
        log(QStringLiteral("Preferences store failed to load: ") + QString::fromUtf8(error.what()));
        log(QStringLiteral("Continuing without the preferences store"));
    }
}

QCoro::Task<void> PreferenceFileRepair::cleanCorruptedPreferenceFiles(std::optional<QString> appData)
{
    if (!appData)
        co_return;
    log(QStringLiteral("Checking Quorvia preference files..."));
    try {
        for (const QString& path : candidateFiles(*appData)) {
            if (SafeFileSystem::inspect(path).kind != SafeFileSystem::Kind::missing)
                checkFile(path);
        }
    } catch (const std::exception& error) {
        log(QStringLiteral("Error checking preference files: ") + QString::fromUtf8(error.what()));
    }
}

void PreferenceFileRepair::checkFile(const QString& path)
{
    log(QStringLiteral("Found preference file: ") + QDir::toNativeSeparators(path));
    // Judged and read on one descriptor, never waited on: a FIFO or a folder at the name is
    // unreadable, and goes (by its name in the held folder, never followed) as such.
    const SafeFolder::Read read = SafeFolder::readFileAt(path, 16 * 1024 * 1024);
    if (!read.bytes) {
        deleteUnreadable(path, read.error);
        return;
    }
    const QByteArray& bytes = *read.bytes;
    if (isReadablePreferenceFile(bytes)) {
        log(QStringLiteral("File is valid JSON, keeping it."));
        return;
    }
    log(QStringLiteral("File is corrupted, deleting..."));
    QString error;
    if (SafeFileSystem::removeFile(path, &error)) {
        log(QStringLiteral("Deleted corrupted file."));
        return;
    }
    deleteUnreadable(path, error);
}

void PreferenceFileRepair::deleteUnreadable(const QString& path, const QString& error)
{
    log(QStringLiteral("Cannot read file, deleting: ") + error);
    QString why;
    if (SafeFileSystem::removeFile(path, &why))
        log(QStringLiteral("Deleted unreadable file."));
    else
        log(QStringLiteral("Failed to delete: ") + why);
}
