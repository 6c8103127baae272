#pragma once

#include "base/Timings.h"
#include "models/Server.h"

#include <QCoroTask>
#include <QString>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>

// Whether traffic really leaves through the tunnel: 12 s after a connect the public address
// is looked up again and compared with the one seen before connecting. Only an unchanged
// address counts as a leak (the tunnel is then reported unusable); every uncertain case
// leaves the tunnel up as "inconclusive". Bound to the attempt it was scheduled for.
class EgressCheck
{
public:
    using Log = std::function<void(const QString& message)>;

    struct Timings
    {
        Millis delay{12000};
    };

    struct Sources
    {
        std::function<int()> currentAttempt;
        std::function<bool()> isConnected;
        std::function<std::optional<QString>()> preConnectPublicIp;
        std::function<std::optional<QString>()> serverIp;
        std::function<QCoro::Task<QString>()> lookupPublicIp;
        std::function<QCoro::Task<void>(QString code, QString detail)> reportTunnelUnusable;
    };

    EgressCheck(Sources sources, Log log);
    ~EgressCheck();

    void setTimings(Timings timings) { _timings = timings; }

    // _scheduleEgressVerification: clears the verdict and starts the timer for this attempt.
    void schedule(const Server& server);
    void cancel() { _timer.stop(); }
    bool scheduled() const { return _timer.isActive(); }
    // _verifyTunnelEgress
    QCoro::Task<void> verify(Server server);

    const std::optional<QString>& verdict() const { return _verdict; }

private:
    QCoro::Task<void> runScheduled(Server server, int attempt);

    Sources _sources;
    Log _log;
    Timings _timings;
    QTimer _timer;
    std::optional<Server> _server;
    int _attempt = 0;
    std::optional<QString> _verdict; // egressVerdict
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};
