#pragma once

#include "base/Timings.h"
#include "platform/CommandCancellation.h"
#include "platform/CommandResult.h"
#include "services/engine/network/ChinaRouteSetJournal.h"
#include "services/engine/network/RouteJournal.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

class CommandRunner;
class Paths;

// The China bypass routes of one smart-mode connection: routes via the physical gateway with
// metric 10 that win over the tunnel's half-default routes, first 47 coarse /8 blocks (before
// tun2socks starts), then the detailed ranges of the China address list in the background
// (one netsh script, else one PowerShell process, else route.exe in batches). A route counts as
// one of these only when it goes via the gateway with metric 10 to a range this client names
// (the coarse blocks, the bundle's list or the fallback, or what the restore journal recorded):
// a route of the user's own via the same gateway and metric stays. Lines go to the console as
// "[ChinaRoutes] ...".
//
// Held by shared_ptr: a running stage keeps its object alive after the engine dropped it.
class ChinaIpRoutes : public std::enable_shared_from_this<ChinaIpRoutes>
{
public:
    static constexpr int routeMetric = 10;

    struct Timings
    {
        Millis routeCommand{2000};
        Millis interfaceIndex{10000};
        Millis netshBulk{90000};
        Millis powerShellBulk{150000};
        Millis removal{15000};
        int addBatch = 32;
        int deleteBatch = 128;
    };

    static std::shared_ptr<ChinaIpRoutes> create(QString gateway, std::shared_ptr<CommandRunner> runner,
                                                 std::shared_ptr<Paths> paths, Timings timings);

    const QString& gateway() const { return _gateway; }
    // Where the routes are recorded before they are added and forgotten once deleted.
    // A bulk stage records its ranges as one set (ChinaRouteSetJournal), the others each route.
    void setJournal(std::shared_ptr<RestoreJournal> journal);
    QStringList installedRoutes() const { return _installedRoutes; }

    // The detailed list from the bundle's "assets/data/chnroute.txt" (one CIDR a line, "#"
    // comments), else the fixed fallback; read once per process. A file above
    // maximumListBytes is refused unread, as an unreadable one is.
    static QStringList loadChinaCidrs(const Paths& paths);
    // The shipped list is about 100 KB; room for many times its growth.
    static constexpr qint64 maximumListBytes = 4 * 1024 * 1024;
    static const QStringList& coarseBlocks();  // "1.0.0.0/8" ... in the fixed order
    static const QStringList& fallbackCidrs();
    // Forgets the loaded list (tests that change the asset).
    static void clearCidrCache() { _cidrCache.reset(); }

    // True when at least one coarse route went in.
    QCoro::Task<bool> addCoarseChinaRoutes();
    // True when routes are in place. Once detailed routes went in, the coarse blocks they
    // cover are taken out again: several /8 blocks hold much non-China address space.
    QCoro::Task<bool> addChinaRoutes();
    // Removes the China routes via the gateway with metric 10 in one command and reads back that
    // none is left, else deletes each recorded one via the gateway; what cannot be deleted stays
    // in the journal.
    QCoro::Task<void> removeChinaRoutes();
    // The set a bulk stage recorded, written again (entry and ranges file) when the file that
    // holds its ranges was lost while connected; true when it is recorded.
    bool recordSetAgainIfLost();
    // Stops a running installation at its next checkpoint and kills its bulk process.
    void abort();
    // The start-up's undo of a set a bulk stage recorded: the China routes via the gateway with
    // metric 10 (those of the set's list among them), else each range of the set's list (empty
    // when not known). True when gone.
    QCoro::Task<bool> removeRecordedSet(std::function<QStringList()> listOfTheSet);

    // The safety net: removes the routes via the gateway with metric 10 to the China ranges
    // this client names, the recorded ones among them, in one PowerShell command; true when
    // PowerShell did.
    static QCoro::Task<bool> removeAllBypassRoutesForGateway(QString gateway, std::shared_ptr<CommandRunner> runner,
                                                             std::shared_ptr<Paths> paths, QStringList recorded = {},
                                                             Millis bound = Millis(15000));

    static QString cidrToNetmask(int prefixLength);

private:
    ChinaIpRoutes(QString gateway, std::shared_ptr<CommandRunner> runner, std::shared_ptr<Paths> paths, Timings timings);

    // A route.exe that timed out or could not be asked may still have added its route.
    enum class RouteAdd { added, refused, unanswered };

    // A removal of the routes to listed prefixes, and its read-back.
    struct ListedRemoval
    {
        CommandResult result;
        bool noneLeft = false;
    };

    QCoro::Task<RouteAdd> _addOneRoute(QString cidr);
    QCoro::Task<int> _bulkAddViaNetsh(QStringList cidrs);
    QCoro::Task<int> _bulkAddViaPowerShell(QStringList cidrs);
    QCoro::Task<std::optional<int>> _resolveGatewayInterfaceIndex();
    // recordedBefore: what the journal held before these were recorded (a failed replay's).
    QCoro::Task<bool> _addInBatches(QStringList cidrs, QStringList recordedBefore);
    QCoro::Task<void> _removeCoarseCoveredByDetail(QStringList detailed);
    // Deletes each range's route via the gateway that the table lists with routeMetric; the
    // ranges still listed so afterwards.
    QCoro::Task<QStringList> _removeAll(QStringList cidrs, int batchSize);
    // The ranges whose routes via the gateway with metric 10 are ours.
    QStringList _ourPrefixes(const QStringList& recorded) const;
    // Removes them in one command from a prefix file and reads back that none is left.
    QCoro::Task<ListedRemoval> _removeListedInBulk(QStringList prefixes);
    QStringList _detailedList() const;
    std::optional<QString> _writeScript(const QString& prefix, const QByteArray& content);
    static void _deleteScript(const std::optional<QString>& path);

    QString _gateway;
    bool _gatewayUsable = false;
    std::shared_ptr<CommandRunner> _runner;
    std::shared_ptr<Paths> _paths;
    Timings _timings;
    QStringList _installedRoutes;
    RouteJournal _routeJournal;
    ChinaRouteSetJournal _routeSetJournal;
    QStringList _bulkSet; // the ranges a bulk stage was given, recorded as one set
    bool _aborted = false;
    std::optional<CommandCancellation> _activeProcess;
    static inline std::optional<QStringList> _cidrCache;
};
