#pragma once

#include "base/Timings.h"

#include <QCoroTask>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

class CommandRunner;

// Gives the Wintun adapter "Quorvia-tun" its address 10.8.0.2/24 (gateway 10.8.0.1), the MTU of
// QV_TUN_MTU and its DNS servers. The essential part (address, MTU, primary DNS) is what a
// connect waits for; the secondary DNS, the interface metric and a DNS flush follow in the
// background.
class TunInterfaceSetup
{
public:
    using Log = std::function<void(const QString& message)>;

    struct Timings
    {
        int addressTries = 6;
        Millis addressTry{10000};
        Millis addressRetryStep{300}; // the pause after try n is n times this
        Millis ownerLookup{8000};
        Millis staleRemoval{8000};
        Millis mtu{5000};
        int dnsTries = 3;
        Millis dnsTry{5000};
        Millis dnsRetryPause{300};
        Millis secondaryDns{5000};
        Millis interfaceMetric{5000};
        Millis dnsFlush{2000};
    };

    static constexpr auto adapterName = "Quorvia-tun";
    static constexpr auto adapterAddress = "10.8.0.2";
    static constexpr auto adapterMask = "255.255.255.0";
    static constexpr auto adapterGateway = "10.8.0.1";

    TunInterfaceSetup(std::shared_ptr<CommandRunner> runner, Log log);

    void setTimings(Timings timings) { _timings = timings; }

    // Google's public pair, or with duzErozu the ad-blocking pair: {primary, secondary}.
    static std::pair<QString, QString> dnsServers(bool duzErozu);

    // Address (six tries), MTU when given, primary DNS (three tries), then starts the
    // background tail. Throws std::runtime_error when the address could not be set.
    QCoro::Task<void> configureEssential(bool duzErozu, std::optional<int> mtu);

    // The alias of the interface holding 10.8.0.2, or nothing.
    QCoro::Task<std::optional<QString>> addressOwner();
    QCoro::Task<void> removeStaleAddress();

private:
    QCoro::Task<bool> _setAddressOnce(int attempt, QString& lastFailure);
    QCoro::Task<void> _setMtu(int mtu);
    QCoro::Task<void> _setPrimaryDns(QString primary);
    // Runs on its own: it holds copies of what it needs, never the set-up object.
    static QCoro::Task<void> _backgroundTail(std::shared_ptr<CommandRunner> runner, Log log, Timings timings,
                                             QString secondary);

    std::shared_ptr<CommandRunner> _runner;
    Log _log;
    Timings _timings;
};
