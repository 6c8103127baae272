#pragma once

#include "base/Timings.h"

#include <QCoroTask>
#include <QString>
#include <functional>
#include <memory>

class CommandRunner;

// Gives the tunnel's own Wintun adapter "Quorvia" its address 10.8.0.2/24. Windows needs a
// moment after the session starts before the adapter shows as Up, so the lookup is asked once
// more after a short pause; New-NetIPAddress sets the address, netsh when it fails.
class WintunAdapterAddress
{
public:
    using Log = std::function<void(const QString& message)>;

    struct Timings
    {
        Millis lookupRetryPause{400};
        Millis indexLookup{8000};
        Millis newAddress{10000};
        Millis netshFallback{8000};
    };

    static QString address() { return QStringLiteral("10.8.0.2"); }
    static QString netmask() { return QStringLiteral("255.255.255.0"); }

    WintunAdapterAddress(std::shared_ptr<CommandRunner> runner, Log log);

    void setTimings(Timings timings) { _timings = timings; }

    // The adapter's interface index once it has the address, or -1.
    QCoro::Task<int> configure();
    // The index of the live adapter, or -1.
    QCoro::Task<int> resolveLiveAdapterIndex();
    // The number of 1 bits of a dotted mask; 24 for anything that is no mask of 0 to 32 bits.
    static int maskToPrefixLength(const QString& mask);

private:
    std::shared_ptr<CommandRunner> _runner;
    Log _log;
    Timings _timings;
};
