#pragma once

#include "base/Timings.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

class CommandRunner;

// Server-cache files that keep the record store from opening its box: the copy earlier
// versions left in the documents folder, and a stale lock in the current store folder. Only
// files recognised as the store's own are touched (the box's data file with the store's header,
// its lock file with the lock's own content), never a user's file that shares a name. Paths
// never pass through a shell: the file API first, then PowerShell with the path as a literal.
class StaleCacheCleanup
{
public:
    struct Timings
    {
        Millis lockReportTimeout{10000};
        Millis removeTimeout{10000};
        Millis forceRemoveTimeout{15000};
        Millis lockRemoveTimeout{5000};
    };

    struct Context
    {
        std::shared_ptr<CommandRunner> runner;
        std::optional<QString> appData;
        std::optional<QString> userProfile;
        qint64 processId = 0;
        QString executablePath;
        // The file API's removal; empty: SafeFileSystem::removeFile. error receives why it failed.
        std::function<bool(const QString& path, QString* error)> removeFile;
    };

    static constexpr auto dataFileName = "servers.box";
    static constexpr auto lockFileName = "servers.lock";

    // _forceDeleteOldCacheFiles: %USERPROFILE%\Documents.
    static QCoro::Task<void> forceDeleteOldCacheFiles(Context context, Timings timings);
    // _forceDeleteAppDataCacheFiles: %APPDATA%\Quorvia; only the lock goes, the data stays.
    static QCoro::Task<void> forceDeleteAppDataCacheFiles(Context context, Timings timings);
    // _detectFileLockProcess: a report only.
    static QCoro::Task<void> detectFileLockProcess(Context context, QString path, Timings timings);

    // A box data file with the store's header, or a lock file with a lock's content.
    static bool isStoreFile(const QString& path);
    static QString lockReportScript(const QString& path);
    static QString killAndDeleteScript(const QString& path, qint64 processId, const QString& executablePath);
    static QString removeItemScript(const QString& path, bool stopOnError);

private:
    static QCoro::Task<void> deleteOldFile(Context context, QString path, Timings timings);
    static QCoro::Task<bool> removeWithPowerShell(Context context, QString path, Timings timings);
    static QCoro::Task<void> killAndDelete(Context context, QString path, Timings timings);
    static void overwriteEmpty(const QString& path);
    static bool removeFile(const Context& context, const QString& path, QString* error);
};
