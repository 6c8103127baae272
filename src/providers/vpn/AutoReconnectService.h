#pragma once

#include "base/Timings.h"
#include "models/Server.h"

#include <QCoroTask>
#include <QList>
#include <functional>
#include <optional>

// The waits before the second and third connect attempt of a cycle.
struct AutoReconnectTimings
{
    Millis beforeSecondAttempt{10000};
    Millis beforeThirdAttempt{30000};
};

// One reconnect cycle after a tunnel dropped: a replacement server in the same country (never
// the one that dropped) and up to three connect attempts through the caller's function.
// Holds no state; the caller runs one cycle at a time.
class AutoReconnectService
{
public:
    // Answers whether the tunnel is connected afterwards; may throw (a failed attempt).
    using ConnectFunction = std::function<QCoro::Task<bool>(Server)>;

    using Timings = AutoReconnectTimings;

    static QCoro::Task<bool> performAutoReconnect(bool autoReconnect, QList<Server> servers, ConnectFunction connect,
                                                  QString lastCountryCode, QString lastServerId,
                                                  bool smartSelection, Timings timings = {});
    static QCoro::Task<std::optional<Server>> selectReconnectServer(QList<Server> servers, QString countryCode,
                                                                    QString lastServerId, bool smartSelection);
    static QCoro::Task<bool> attemptReconnection(ConnectFunction connect, Server server, Timings timings = {});
};
