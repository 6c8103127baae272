#pragma once

#include "app/StaleCacheCleanup.h"
#include "base/Timings.h"

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

class CommandRunner;

// What has to go before the record store opens its files: other copies of this client that
// would hold them, and server-cache files left in an old place or with a stale lock. It also
// reports running security products, which are known to lock those files.
class PreStoreCleanup
{
public:
    struct Timings
    {
        Millis listTimeout{10000};
        Millis killTimeout{5000};
        Millis afterKills{1000};
        Millis settle{500};
        StaleCacheCleanup::Timings cache;
    };

    struct Context
    {
        std::shared_ptr<CommandRunner> runner;
        std::optional<QString> appData;
        std::optional<QString> userProfile;
        qint64 processId = 0;
        QString executablePath;
    };

    struct SecurityProduct
    {
        QString process;
        QString label;
    };

    // _preStoreCleanup; each step logs its own errors.
    static QCoro::Task<void> run(Context context, Timings timings);

    // _killDuplicateProcesses: only processes of this executable in this user's session.
    static QCoro::Task<void> killDuplicateProcesses(Context context, Timings timings);
    // _detectAntivirus: a report only.
    static QCoro::Task<void> detectAntivirus(Context context, Timings timings);

    static const QList<SecurityProduct>& securityProducts();
    // The listing of the client's processes: "<id>|<session>|<path>" lines.
    static QString processListingScript();
    // Entries "<label> (<process>)" for the running names, in table order.
    static QStringList detectedProducts(const QStringList& runningNames);
    // The ids of other processes with this executable in the session of processId.
    static QList<qint64> duplicatesIn(const QString& listing, qint64 processId, const QString& executablePath);
};
