#pragma once

#include "base/Timings.h"
#include "services/engine/network/RestoreJournal.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

class CommandRunner;
class Paths;

// The restore journal's entry of the detailed China routes a bulk stage installs (one netsh
// script or one PowerShell process for thousands of ranges). The entry names the set, not each
// route, so it stays small and quick to write:
//
//     {"sets": [{"gateway": "192.168.1.1", "metric": 10, "count": 6612, "listSha256": "..."}]}
//
// listSha256 is the hash of the address list the set was taken from (its CIDRs joined by "\n").
// The replay removes the routes via the gateway with the metric to the ranges this client names
// (the bundle's list, the coarse blocks and the fallback) in one PowerShell command, so a route
// of the user's own via the same gateway stays; when that fails, it deletes each range of the
// bundle's list, provided the list is still the one recorded. A set that is not gone stays for
// the next start.
class ChinaRouteSetJournal
{
public:
    using Log = std::function<void(const QString& message)>;

    static constexpr auto kind = "chinaRouteSets";

    struct Set
    {
        QString gateway;
        int metric = 10;
        int count = 0;
        QString listSha256;
    };

    explicit ChinaRouteSetJournal(std::shared_ptr<RestoreJournal> journal = {}) : _journal(std::move(journal)) {}
    void setJournal(std::shared_ptr<RestoreJournal> journal) { _journal = std::move(journal); }

    // Before the bulk stage adds `count` ranges of `list` via the gateway. A set recorded for the
    // gateway before (a replay that failed) is widened, never replaced.
    bool record(const QString& gateway, int metric, int count, const QStringList& list) const;
    void forget(const QString& gateway) const;
    std::optional<Set> recorded(const QString& gateway) const;

    static QString listSha256(const QStringList& list);

    static RestoreJournal::Kind handlers(std::shared_ptr<CommandRunner> runner, std::shared_ptr<Paths> paths, Log log);

private:
    std::shared_ptr<RestoreJournal> _journal;
};
