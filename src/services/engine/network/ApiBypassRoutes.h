#pragma once

#include "base/Timings.h"
#include "services/engine/network/RouteJournal.h"

#include <QCoroTask>
#include <QMap>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

class CommandRunner;

// Host routes via the physical gateway for the backend's three service domains, so the
// client's own calls never go through the tunnel. They are added at every connect and never
// removed. Each domain's last address is kept for the process, so a connect whose name
// resolution fails still routes the domain.
class ApiBypassRoutes
{
public:
    using Log = std::function<void(const QString& message)>;

    struct Timings
    {
        Millis resolve{6000};
        int tries = 2;
        Millis routeAdd{5000};
        Millis retryPause{400};
    };

    ApiBypassRoutes(std::shared_ptr<CommandRunner> runner, Log log);

    void setTimings(Timings timings) { _timings = timings; }
    // The routes stay by design; the journal records them as kept.
    void setJournal(std::shared_ptr<RestoreJournal> journal) { _routeJournal.setJournal(std::move(journal)); }

    // The host names of the platform's service domains, in the backend client's order.
    static QStringList apiDomains();

    // One route per domain, all at once; completes when all are done; never fails.
    QCoro::Task<void> addRoutes(QString gateway);
    QCoro::Task<void> addRoute(QString domain, QString gateway);

    // Domain -> its last resolved address, for the process.
    static QMap<QString, QString>& ipCache();

private:
    std::shared_ptr<CommandRunner> _runner;
    Log _log;
    RouteJournal _routeJournal;
    Timings _timings;
};
