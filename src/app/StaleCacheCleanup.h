#pragma once

#include "base/Timings.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

class CommandRunner;
class SafeFolder;

// Server-cache files that keep the record store from opening its box: the copy earlier
// versions left in the documents folder, and a stale lock in the current store folder. Only
// files recognised as the store's own are touched (the box's data file with the store's header,
// its lock file with the lock's own content), never a user's file that shares a name. Every
// act is decided and done inside the folder held for the whole run (SafeFolder): a link or
// another kind of entry on the way or at the name is refused, said, and nothing else acts on
// that path. PowerShell only reports what holds a file and ends this user's other copies of
// the client; it never deletes.
class StaleCacheCleanup
{
public:
    struct Timings
    {
        Millis lockReportTimeout{10000};
        Millis forceRemoveTimeout{15000};
    };

    struct Context
    {
        std::shared_ptr<CommandRunner> runner;
        std::optional<QString> appData;
        std::optional<QString> userProfile;
        qint64 processId = 0;
        QString executablePath;
        // Runs before each removal through the held folder and may stand in for it (a test's
        // file in use); empty: the held folder's removal. error receives why it failed.
        std::function<bool(const QString& path, QString* error)> removeFile;
    };

    static constexpr auto dataFileName = "servers.box";
    static constexpr auto lockFileName = "servers.lock";

    // _forceDeleteOldCacheFiles: %USERPROFILE%\Documents.
    static QCoro::Task<void> forceDeleteOldCacheFiles(Context context, Timings timings);
    // _forceDeleteAppDataCacheFiles: %APPDATA%\Quorvia; only the lock goes, the data stays.
    static QCoro::Task<void> forceDeleteAppDataCacheFiles(Context context, Timings timings);
    // _detectFileLockProcess: a report only. Whether the file is in use is judged on the
    // client's own open of name in the held folder (never followed, never waited on); PowerShell
    // only names the processes that may hold it and opens nothing.
    static QCoro::Task<void> detectFileLockProcess(Context context, std::shared_ptr<SafeFolder> folder, QString name,
                                                   Timings timings);

    // A box data file with the store's header, or a lock file with a lock's content, read
    // through the held folder (a plain file of one name, never waited on).
    static bool isStoreFile(const SafeFolder& folder, const QString& name);
    static QString lockReportScript();
    // The report's line on the file itself: FILE_NOT_LOCKED, or FILE_IS_LOCKED with why.
    static QString lockVerdict(const SafeFolder& folder, const QString& name);
    // Ends this user's other copies of this very executable that hold a cache file; deletes nothing.
    static QString endCopiesScript(qint64 processId, const QString& executablePath);

private:
    // The held folder and the names of the store's own plain files in it; nothing when the
    // folder is missing or refused (the refusal is logged).
    static std::unique_ptr<SafeFolder> holdCacheFolder(const QString& folder);
    static QCoro::Task<void> deleteOldFile(Context context, std::shared_ptr<SafeFolder> folder, QString name,
                                           Timings timings);
    static QCoro::Task<bool> endCopiesAndDelete(Context context, std::shared_ptr<SafeFolder> folder, QString name,
                                                Timings timings);
    static void overwriteEmpty(const SafeFolder& folder, const QString& name);
    static bool isStillPlainFile(const SafeFolder& folder, const QString& name);
    static bool removeFile(const Context& context, const SafeFolder& folder, const QString& name, QString* error);
};
