#include "app/StaleCacheCleanup.h"

#include "logging/StartupLog.h"
#include "platform/CommandRunner.h"
#include "platform/SafeFileSystem.h"
#include "platform/windows/PowerShell.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace {
void log(const QString& message)
{
    StartupLog::write(message);
}

QString native(const QString& path)
{
    return QDir::toNativeSeparators(path);
}

QString errorOf(const CommandResult& result)
{
    if (result.timedOut)
        return QStringLiteral("timed out");
    if (result.failedToStart)
        return QStringLiteral("could not start PowerShell");
    return {};
}

QStringList candidatesIn(const QString& folder)
{
    return {QDir(folder).filePath(QLatin1String(StaleCacheCleanup::dataFileName)),
            QDir(folder).filePath(QLatin1String(StaleCacheCleanup::lockFileName))};
}
} // namespace

bool StaleCacheCleanup::isStoreFile(const QString& path)
{
    const QFileInfo info(path);
    if (SafeFileSystem::inspect(path).kind != SafeFileSystem::Kind::file)
        return false;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return true; // a file the store holds open cannot be read either: the name decides
    if (info.fileName() == QLatin1String(dataFileName))
        return file.read(4) == "QVRB";
    // The lock's own content: empty, or the holder's process id on its first line.
    const QByteArray firstLine = file.readLine(64).trimmed();
    static const QRegularExpression digits(QStringLiteral("^\\d{1,10}$"));
    return info.fileName() == QLatin1String(lockFileName)
        && (firstLine.isEmpty() || digits.match(QString::fromLatin1(firstLine)).hasMatch());
}

QString StaleCacheCleanup::removeItemScript(const QString& path, bool stopOnError)
{
    return QStringLiteral("Remove-Item -LiteralPath %1 -Force -ErrorAction %2")
        .arg(PowerShell::quote(native(path)), stopOnError ? QStringLiteral("Stop") : QStringLiteral("SilentlyContinue"));
}

QString StaleCacheCleanup::lockReportScript(const QString& path)
{
    return QStringLiteral(
               "$path = %1\n"
               "$holders = @(Get-Process -ErrorAction SilentlyContinue | Where-Object { $_.Modules.FileName -like "
               "'*servers*' } | ForEach-Object { $_.ProcessName + ' (PID: ' + $_.Id + ')' })\n"
               "try { $stream = [System.IO.File]::Open($path, 'Open', 'Read', 'None'); $stream.Close(); "
               "'FILE_NOT_LOCKED' } catch { 'FILE_IS_LOCKED: ' + $_.Exception.Message }\n"
               "if ($holders.Count -gt 0) { 'LOCKING_PROCESSES: ' + ($holders -join ', ') } "
               "else { 'NO_MATCHING_PROCESS_MODULES_FOUND' }\n"
               "$onedrive = Get-Process -Name 'OneDrive' -ErrorAction SilentlyContinue | Select-Object -First 1\n"
               "if ($onedrive) { 'ONEDRIVE_RUNNING: Yes (PID: ' + $onedrive.Id + ') - OneDrive may be "
               "syncing/locking files in Documents' }")
        .arg(PowerShell::quote(native(path)));
}

QString StaleCacheCleanup::killAndDeleteScript(const QString& path, qint64 processId, const QString& executablePath)
{
    // Only this user's session's copies of this very executable, never another program.
    return QStringLiteral(
               "$path = %1\n"
               "$own = Get-Process -Id %2\n"
               "Get-Process -Name 'Quorvia' -ErrorAction SilentlyContinue | Where-Object { $_.Id -ne %2 -and "
               "$_.SessionId -eq $own.SessionId -and $_.Path -eq %3 -and $_.Modules.FileName -like '*servers*' } | "
               "ForEach-Object { Stop-Process -Id $_.Id -Force -ErrorAction SilentlyContinue; "
               "'Killed process: ' + $_.ProcessName + ' (PID: ' + $_.Id + ')' }\n"
               "Start-Sleep -Milliseconds 500\n"
               "Remove-Item -LiteralPath $path -Force -ErrorAction Stop\n"
               "'File deleted successfully'")
        .arg(PowerShell::quote(native(path)))
        .arg(processId)
        .arg(PowerShell::quote(executablePath));
}

QCoro::Task<void> StaleCacheCleanup::forceDeleteOldCacheFiles(Context context, Timings timings)
{
    if (!context.userProfile)
        co_return;
    try {
        for (const QString& path : candidatesIn(*context.userProfile + QStringLiteral("/Documents"))) {
            if (!QFileInfo::exists(path))
                continue;
            if (!isStoreFile(path)) {
                log(QStringLiteral("Keeping %1: not a server cache file").arg(native(path)));
                continue;
            }
            co_await deleteOldFile(context, path, timings);
        }
    } catch (const std::exception& error) {
        log(QStringLiteral("Error in old file cleanup: ") + QString::fromUtf8(error.what()));
    }
}

QCoro::Task<void> StaleCacheCleanup::deleteOldFile(Context context, QString path, Timings timings)
{
    log(QStringLiteral("Found old cache file: ") + native(path));
    co_await detectFileLockProcess(context, path, timings);
    QString error;
    if (removeFile(context, path, &error)) {
        log(QStringLiteral("✓ Deleted old file: ") + native(path));
        co_return;
    }
    log(QStringLiteral("Normal delete failed: ") + error);
    if (co_await removeWithPowerShell(context, path, timings))
        co_return;
    co_await killAndDelete(context, path, timings);
    if (QFileInfo::exists(path))
        overwriteEmpty(path);
}

QCoro::Task<bool> StaleCacheCleanup::removeWithPowerShell(Context context, QString path, Timings timings)
{
    const QString script = removeItemScript(path, true);
    const CommandResult result = co_await PowerShell(context.runner).run(script, timings.removeTimeout);
    if (const QString error = errorOf(result); !error.isEmpty()) {
        log(QStringLiteral("PowerShell delete error: ") + error);
        co_return false;
    }
    if (result.exitCode == 0) {
        log(QStringLiteral("✓ PowerShell deleted: ") + native(path));
        co_return true;
    }
    log(QStringLiteral("PowerShell delete failed: ") + result.stdErrText().trimmed());
    co_return false;
}

QCoro::Task<void> StaleCacheCleanup::killAndDelete(Context context, QString path, Timings timings)
{
    log(QStringLiteral("Attempting to close handles and force delete..."));
    const QString script = killAndDeleteScript(path, context.processId, context.executablePath);
    const CommandResult result = co_await PowerShell(context.runner).run(script, timings.forceRemoveTimeout);
    if (const QString error = errorOf(result); !error.isEmpty()) {
        log(QStringLiteral("Force kill+delete error: ") + error);
        co_return;
    }
    log(QStringLiteral("Force kill+delete result: ") + result.stdOutText().trimmed());
    if (const QString stdErr = result.stdErrText().trimmed(); !stdErr.isEmpty())
        log(QStringLiteral("Force kill+delete stderr: ") + stdErr);
}

bool StaleCacheCleanup::removeFile(const Context& context, const QString& path, QString* error)
{
    if (context.removeFile)
        return context.removeFile(path, error);
    // On the folder held from the profile folder down: a link put at a level meanwhile is never
    // walked through, and a link at the name goes itself.
    return SafeFileSystem::removeFile(path, error);
}

void StaleCacheCleanup::overwriteEmpty(const QString& path)
{
    // The documents folder is the user's: a link put there while the ladder ran must not turn
    // this into an elevated emptying of the file it names.
    QString error;
    if (SafeFileSystem::truncate(path, &error))
        log(QStringLiteral("✓ Overwritten with empty content: ") + native(path));
    else
        log(QStringLiteral("Could not overwrite: ") + error);
}

QCoro::Task<void> StaleCacheCleanup::detectFileLockProcess(Context context, QString path, Timings timings)
{
    const CommandResult result = co_await PowerShell(context.runner).run(lockReportScript(path), timings.lockReportTimeout);
    if (const QString error = errorOf(result); !error.isEmpty()) {
        log(QStringLiteral("  Lock detection error: ") + error);
        co_return;
    }
    const QString output = result.stdOutText().trimmed();
    if (output.isEmpty())
        co_return;
    for (const QString& line : output.split('\n'))
        log(QStringLiteral("  Lock detection: ") + line.trimmed());
}

QCoro::Task<void> StaleCacheCleanup::forceDeleteAppDataCacheFiles(Context context, Timings timings)
{
    if (!context.appData)
        co_return;
    try {
        for (const QString& path : candidatesIn(*context.appData + QStringLiteral("/Quorvia"))) {
            const QFileInfo info(path);
            if (!info.exists())
                continue;
            log(QStringLiteral("Found cache file: %1 (%2 bytes)").arg(native(path)).arg(info.size()));
            if (!path.endsWith(QLatin1String(".lock")) || !isStoreFile(path))
                continue;
            QString error;
            if (removeFile(context, path, &error)) {
                log(QStringLiteral("✓ Deleted lock file: ") + native(path));
                continue;
            }
            log(QStringLiteral("Could not delete lock file (may be in use by current app): ") + error);
            co_await PowerShell(context.runner).run(removeItemScript(path, false), timings.lockRemoveTimeout);
        }
    } catch (const std::exception& error) {
        log(QStringLiteral("Error in APPDATA cleanup: ") + QString::fromUtf8(error.what()));
    }
}
