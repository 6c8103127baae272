#pragma once

#include "base/Timings.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

class CommandRunner;

// Finds the computer's physical default gateway, which every route around the tunnel points
// at, and the IPv4 address of the physical interface (the source of smart mode's direct
// traffic). Both ignore this system's TUN adapter and those of other VPN and virtualisation
// products. The gateway is looked up at every connect, so that a laptop that moved to another
// network routes via its new router; the last one found is kept as the fallback for a lookup
// that fails.
class PhysicalGateway
{
public:
    using Log = std::function<void(const QString& message)>;

    struct Timings
    {
        Millis discovery{5000};       // route print and ipconfig, run together
        Millis ipconfigProbe{8000};   // the physical address from ipconfig
        Millis powerShellProbe{8000}; // ... else from the default route's interface
    };

    static constexpr auto fallbackGateway = "192.168.0.1";

    PhysicalGateway(std::shared_ptr<CommandRunner> runner, Log log);

    void setTimings(Timings timings) { _timings = timings; }

    // The 18 lower-case words that mark an adapter, route line or alias as not physical.
    static const QStringList& virtualAdapterKeywords();
    static bool isVirtual(const QString& text);
    // Begins with 26., 10.8.0., 10.0.0., 192.168.137., 192.168.88., 192.168.111. or 192.168.232.
    static bool isVpnSubnetGateway(const QString& address);

    // Completes with a dotted quad in originalGateway(); never fails.
    QCoro::Task<void> saveOriginal();
    // The physical interface's address, or nothing; never fails.
    QCoro::Task<std::optional<QString>> physicalInterfaceIp();

    // Set when neither empty nor "null".
    std::optional<QString> originalGateway() const;
    static std::optional<QString> lastPhysicalIp() { return _lastPhysicalIp; }

private:
    struct Candidate
    {
        QString gateway;
        int metric = 999;
    };
    struct Discovery
    {
        std::optional<QString> gateway;
        QString source;
    };

    Discovery _discover(const QString& ipconfigListing, const QString& routeListing) const;
    void _keep(const QString& gateway);
    QCoro::Task<std::optional<QString>> _probeIpconfig();
    QCoro::Task<std::optional<QString>> _probePowerShell();

    std::shared_ptr<CommandRunner> _runner;
    Log _log;
    Timings _timings;
    std::optional<QString> _originalGateway;
    static inline std::optional<QString> _lastPhysicalIp; // process-wide
};
