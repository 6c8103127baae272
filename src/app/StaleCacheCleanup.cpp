/*
 * Clears the store's data and lock files from two folders, with different force. In the Documents
 * folder both files go, by a ladder: delete, end this client's other copies and delete again, and
 * at last empty the file. In the application data folder only the lock file goes, by a single
 * delete. Both paths hold the folder open and reach the files by name inside it, and both ask
 * isStoreFile before they delete. The ladder waits on PowerShell between its steps, so it judges
 * the name anew after each wait.
 */
#include "app/StaleCacheCleanup.h"

#include "logging/StartupLog.h"
#include "platform/CommandRunner.h"
#include "base/SafeFolder.h"
#include "platform/windows/PowerShell.h"

#include <QDir>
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

// An empty answer means that PowerShell ran to its end, whatever its exit code; callers look at
// the output themselves.
QString errorOf(const CommandResult& result)
{
    if (result.timedOut)
        return QStringLiteral("timed out");
    if (result.failedToStart)
        return QStringLiteral("could not start PowerShell");
    return {};
}

const QStringList candidateNames{QLatin1String(StaleCacheCleanup::dataFileName),
                                 QLatin1String(StaleCacheCleanup::lockFileName)};

// Far above a lock's content or a box's header: only the start is judged.
constexpr qint64 judgedBytes = 64;

// The entry at one of the store's names when a file stands there. Nothing at the name gives
// none; nor does another kind of entry (a link, a folder, a FIFO; with oneNameOnly, a file of
// more than one name), which is said and kept, never followed.
std::optional<SafeFolder::Entry> fileAt(const SafeFolder& folder, const QString& name, bool oneNameOnly)
{
    const SafeFolder::Entry entry = folder.inspect(name);
    if (entry.kind == SafeFolder::Kind::missing)
        return std::nullopt;
    // The count of names matters because emptying a file changes it under all its hard links, also
    // those outside this folder.
    if (entry.kind != SafeFolder::Kind::file || (oneNameOnly && entry.linkCount != 1)) {
        log(QStringLiteral("Keeping %1: not a plain file, never followed").arg(native(folder.filePath(name))));
        return std::nullopt;
    }
    return entry;
}
} // namespace

// Judges by content, so that a user's own file which happens to bear one of the names is kept. A
// data file must start with "QVRB", so an empty one fails; an empty lock file passes. A file above
// the size limit is not the store's.
bool StaleCacheCleanup::isStoreFile(const SafeFolder& folder, const QString& name)
{
    // As large as the store lets a box grow; only the first bytes are judged.
    const SafeFolder::Read read = folder.readFile(name, 32 * 1024 * 1024);
    if (read.refused || read.missing)
        return false;
    if (!read.bytes)
        return !read.tooLarge; // a file the store holds open cannot be read either: the name decides
    const QByteArray head = read.bytes->left(judgedBytes);
    if (name == QLatin1String(dataFileName))
        return head.startsWith("QVRB");
    // The lock's own content: empty, or the holder's process id on its first line.
    const QByteArray firstLine = head.left(head.indexOf('\n') < 0 ? head.size() : head.indexOf('\n')).trimmed();
    // Ten digits are enough for the largest 32-bit process id, 4294967295. A first line "4120"
    // passes, "4120 notes" does not.
    static const QRegularExpression digits(QStringLiteral("^\\d{1,10}$"));
    return name == QLatin1String(lockFileName)
        && (firstLine.isEmpty() || digits.match(QString::fromLatin1(firstLine)).hasMatch());
}

// Looks for processes with a loaded module whose path contains "servers", and for a running
// OneDrive. The output is only a hint for the log; no decision is taken from it.
QString StaleCacheCleanup::lockReportScript()
{
    return QStringLiteral(
        "$holders = @(Get-Process -ErrorAction SilentlyContinue | Where-Object { $_.Modules.FileName -like "
        "'*servers*' } | ForEach-Object { $_.ProcessName + ' (PID: ' + $_.Id + ')' })\n"
        "if ($holders.Count -gt 0) { 'LOCKING_PROCESSES: ' + ($holders -join ', ') } "
        "else { 'NO_MATCHING_PROCESS_MODULES_FOUND' }\n"
        "$onedrive = Get-Process -Name 'OneDrive' -ErrorAction SilentlyContinue | Select-Object -First 1\n"
        "if ($onedrive) { 'ONEDRIVE_RUNNING: Yes (PID: ' + $onedrive.Id + ') - OneDrive may be "
        "syncing/locking files in Documents' }");
}

// Tries a short read and draws the verdict from how it ends. The content is not needed, so a file
// too large for the 64-byte limit counts as not locked too. Other failures, apart from a missing
// file, are reported as a lock together with their error text.
QString StaleCacheCleanup::lockVerdict(const SafeFolder& folder, const QString& name)
{
    const SafeFolder::Read read = folder.readFile(name, judgedBytes);
    if (read.bytes || read.tooLarge)
        return QStringLiteral("FILE_NOT_LOCKED");
    if (read.missing)
        return QStringLiteral("FILE_GONE");
    return QStringLiteral("FILE_IS_LOCKED: ") + read.error;
}

// The first arg fills every %1 and the second then fills %2. The path must come last: a "%1"
// inside a folder name would otherwise be replaced as well. A copy is ended only if it also has a
// module loaded whose path contains "servers". The sleep at the end gives ended processes time to
// release their handles before the caller deletes.
QString StaleCacheCleanup::endCopiesScript(qint64 processId, const QString& executablePath)
{
    // Only this user's session's copies of this very executable, never another program.
    return QStringLiteral(
               "$own = Get-Process -Id %1\n"
               "Get-Process -Name 'Quorvia' -ErrorAction SilentlyContinue | Where-Object { $_.Id -ne %1 -and "
               "$_.SessionId -eq $own.SessionId -and $_.Path -eq %2 -and $_.Modules.FileName -like '*servers*' } | "
               "ForEach-Object { Stop-Process -Id $_.Id -Force -ErrorAction SilentlyContinue; "
               "'Killed process: ' + $_.ProcessName + ' (PID: ' + $_.Id + ')' }\n"
               "Start-Sleep -Milliseconds 500")
        .arg(processId)
        .arg(PowerShell::quote(executablePath));
}

// Gives null both for a missing folder, which is normal and not logged, and for one that could not
// be opened, which is. Callers stop on null in either case.
std::unique_ptr<SafeFolder> StaleCacheCleanup::holdCacheFolder(const QString& folder)
{
    SafeFolder::Opened opened = SafeFolder::open(folder, SafeFolder::Missing::refuse);
    if (!opened.folder && !opened.missing)
        log(QStringLiteral("Not touching the cache files in %1: %2").arg(native(folder), opened.error));
    return std::move(opened.folder);
}

QCoro::Task<void> StaleCacheCleanup::forceDeleteOldCacheFiles(Context context, Timings timings)
{
    if (!context.userProfile)
        co_return;
    try {
        // Shared, not unique, because the awaited steps below each take their own hold on the
        // folder.
        const std::shared_ptr<SafeFolder> folder = holdCacheFolder(*context.userProfile + QStringLiteral("/Documents"));
        if (!folder)
            co_return;
        for (const QString& name : candidateNames) {
            if (!fileAt(*folder, name, true))
                continue;
            if (!isStoreFile(*folder, name)) {
                log(QStringLiteral("Keeping %1: not a server cache file").arg(native(folder->filePath(name))));
                continue;
            }
            co_await deleteOldFile(context, folder, name, timings);
        }
    } catch (const std::exception& error) {
        log(QStringLiteral("Error in old file cleanup: ") + QString::fromUtf8(error.what()));
    }
}

// The ladder for one file, from the mildest step to the strongest; it stops as soon as the file is
// gone or the name stands for something else. The lock report comes first, while the file is still
// there to be examined.
QCoro::Task<void> StaleCacheCleanup::deleteOldFile(Context context, std::shared_ptr<SafeFolder> folder, QString name,
                                                   Timings timings)
{
    const QString path = folder->filePath(name);
    log(QStringLiteral("Found old cache file: ") + native(path));
    co_await detectFileLockProcess(context, folder, name, timings);
    QString error;
    // The lock report may have waited on PowerShell for a while, so what was found at the name
    // before it no longer counts.
    if (!isStillPlainFile(*folder, name))
        co_return;
    if (removeFile(context, *folder, name, &error)) {
        log(QStringLiteral("✓ Deleted old file: ") + native(path));
        co_return;
    }
    log(QStringLiteral("Normal delete failed: ") + error);
    // True means there is nothing left to do here, not necessarily that a delete succeeded.
    if (co_await endCopiesAndDelete(context, folder, name, timings))
        co_return;
    if (isStillPlainFile(*folder, name))
        overwriteEmpty(*folder, name);
}

// The same held folder after this user's other copies of the client have been ended: a link
// put at the name meanwhile is refused, never followed.
QCoro::Task<bool> StaleCacheCleanup::endCopiesAndDelete(Context context, std::shared_ptr<SafeFolder> folder,
                                                        QString name, Timings timings)
{
    log(QStringLiteral("Attempting to close handles and force delete..."));
    const QString script = endCopiesScript(context.processId, context.executablePath);
    const CommandResult result = co_await PowerShell(context.runner).run(script, timings.forceRemoveTimeout);
    // An error of the script is only logged; the delete below is tried all the same, since the
    // lock may have gone by itself.
    if (const QString error = errorOf(result); !error.isEmpty())
        log(QStringLiteral("Force kill+delete error: ") + error);
    else if (const QString stdErr = result.stdErrText().trimmed(); !stdErr.isEmpty())
        log(QStringLiteral("Force kill+delete stderr: ") + stdErr);
    // Gone or replaced, the name needs no more work, and true keeps the caller from the emptying
    // step.
    if (!isStillPlainFile(*folder, name))
        co_return true;
    QString error;
    const bool removed = removeFile(context, *folder, name, &error);
    log(QStringLiteral("Force kill+delete result: ") + result.stdOutText().trimmed()
        + (removed ? QStringLiteral("\nFile deleted successfully") : QStringLiteral("\nFile not deleted: ") + error));
    co_return removed;
}

// Nothing at the name is the expected good end and gives false without a log line; another kind of
// entry, or a second hard link, is logged.
bool StaleCacheCleanup::isStillPlainFile(const SafeFolder& folder, const QString& name)
{
    const SafeFolder::Entry entry = folder.inspect(name);
    if (entry.kind == SafeFolder::Kind::file && entry.linkCount == 1)
        return true;
    if (entry.kind != SafeFolder::Kind::missing)
        log(QStringLiteral("Leaving %1 alone: it is no longer a plain file of one name")
                .arg(native(folder.filePath(name))));
    return false;
}

// A removeFile function in the context takes over the whole delete and gets the full path;
// otherwise the held folder deletes by name.
bool StaleCacheCleanup::removeFile(const Context& context, const SafeFolder& folder, const QString& name, QString* error)
{
    if (context.removeFile)
        return context.removeFile(folder.filePath(name), error);
    // By its name inside the held folder: a link put at a level meanwhile is never walked
    // through, and a link at the name goes itself.
    return folder.remove(name, error);
}

// The last rung leaves the file at its name without content. An emptied data file no longer starts
// with "QVRB", so isStoreFile turns it down on a later run and it stays; an emptied lock file is
// still accepted.
void StaleCacheCleanup::overwriteEmpty(const SafeFolder& folder, const QString& name)
{
    // The documents folder is the user's: a link put there while the ladder ran must not turn
    // this into an elevated emptying of the file it names.
    QString error;
    if (folder.truncate(name, &error))
        log(QStringLiteral("✓ Overwritten with empty content: ") + native(folder.filePath(name)));
    else
        log(QStringLiteral("Could not overwrite: ") + error);
}

// The verdict from the direct read is logged before PowerShell starts, so the log has it even when
// the script times out. The result changes nothing in the ladder.
QCoro::Task<void> StaleCacheCleanup::detectFileLockProcess(Context context, std::shared_ptr<SafeFolder> folder,
                                                           QString name, Timings timings)
{
    log(QStringLiteral("  Lock detection: ") + lockVerdict(*folder, name));
    const CommandResult result = co_await PowerShell(context.runner).run(lockReportScript(), timings.lockReportTimeout);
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

// No process is ended and no file emptied here, and PowerShell is not used. The data file in this
// folder is only reported with its size.
QCoro::Task<void> StaleCacheCleanup::forceDeleteAppDataCacheFiles(Context context, Timings)
{
    if (!context.appData)
        co_return;
    try {
        const std::unique_ptr<SafeFolder> folder = holdCacheFolder(*context.appData + QStringLiteral("/Quorvia"));
        if (!folder)
            co_return;
        for (const QString& name : candidateNames) {
            // Files with several names are let through so that they are still reported; the test
            // before the delete then leaves them in place.
            const std::optional<SafeFolder::Entry> entry = fileAt(*folder, name, false);
            if (!entry)
                continue;
            const QString path = native(folder->filePath(name));
            log(QStringLiteral("Found cache file: %1 (%2 bytes)").arg(path).arg(entry->size));
            // A lock file that is held open and cannot be read still passes isStoreFile by its
            // name. The delete is then attempted, and a refusal ends as a log line.
            if (name != QLatin1String(lockFileName) || entry->linkCount != 1 || !isStoreFile(*folder, name))
                continue;
            QString error;
            if (removeFile(context, *folder, name, &error))
                log(QStringLiteral("✓ Deleted lock file: ") + path);
            else
                log(QStringLiteral("Could not delete lock file (may be in use by current app): ") + error);
        }
    } catch (const std::exception& error) {
        log(QStringLiteral("Error in APPDATA cleanup: ") + QString::fromUtf8(error.what()));
    }
}
