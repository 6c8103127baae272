#pragma once

#include "base/Async.h"
#include "base/Timings.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

// The public address as four echo services see it: all asked at once, the first usable answer
// wins (a 200 whose trimmed body holds "." or ":"), "Unknown" when all fail or the whole lookup
// runs past its cap. Callers during a lookup share it. The address is kept as the reference of
// the egress check only when the lookup started and ended with no tunnel up or coming up.
class PublicIpLookup
{
public:
    using Log = std::function<void(const QString& message)>;

    static constexpr auto unknown = "Unknown";

    struct Timings
    {
        Millis perService{5000};
        Millis overall{6000};
    };

    // True while no tunnel is up or being brought up (disconnected or error).
    using TunnelDown = std::function<bool()>;

    PublicIpLookup(QStringList serviceUrls, TunnelDown tunnelDown, Log log);

    void setTimings(Timings timings) { _timings = timings; }
    void setServiceUrls(QStringList urls) { _serviceUrls = std::move(urls); }
    const QStringList& serviceUrls() const { return _serviceUrls; }

    // getPublicIp
    QCoro::Task<QString> lookup();
    // _preConnectPublicIp
    const std::optional<QString>& preConnectPublicIp() const { return _preConnectPublicIp; }
    bool lookupRunning() const { return _pending != nullptr; }

    // The product's four services, three asked at their root and the fourth at "/ip".
    static QStringList defaultServiceUrls();

private:
    struct Run;

    QStringList _serviceUrls;
    TunnelDown _tunnelDown;
    Log _log;
    Timings _timings;
    std::shared_ptr<Run> _pending; // _publicIpLookup
    std::optional<QString> _preConnectPublicIp;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};
