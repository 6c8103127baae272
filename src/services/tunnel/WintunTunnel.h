#pragma once

#include "base/Timings.h"
#include "models/Server.h"
#include "services/tunnel/WindowsNetworkSetup.h"
#include "services/tunnel/WintunAdapterAddress.h"
#include "services/tunnel/WintunPacketForwarder.h"

#include <QCoroTask>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

class CommandRunner;
class HostNameResolver;
class IWintun;

// The tunnel service's own path for servers that no engine serves: a Wintun adapter with the
// address 10.8.0.2/24, all IPv4 routed into it, and its packets carried to the server as UDP
// datagrams. connect runs the steps in order and, when one fails, takes down what it made and
// puts the network back before it answers; disconnect does the same for a tunnel that is up.
class WintunTunnel
{
public:
    using Log = std::function<void(const QString& message)>;

    struct Timings
    {
        Millis leftoverReleasePause{500};
        Millis serverLookup{5000};
        WintunAdapterAddress::Timings address;
        WindowsNetworkSetup::Timings network;
        WintunPacketForwarder::Timings forwarding;
    };

    WintunTunnel(std::shared_ptr<CommandRunner> runner, std::shared_ptr<HostNameResolver> resolver, Log log);

    void setWintun(std::shared_ptr<IWintun> wintun) { _forwarder.setWintun(std::move(wintun)); }
    void setTimings(Timings timings);
    // Called when the attempt begins in earnest (after leftovers were released).
    void setConnectingCallback(std::function<void()> connecting) { _connecting = std::move(connecting); }

    // True when packets flow; false with lastError() after the clean-up.
    QCoro::Task<bool> connect(Server server, bool ipv6LeakProtection, bool duzErozu);
    // Stops forwarding, releases socket, session and adapter, restores the network.
    QCoro::Task<void> disconnect();

    std::optional<QString> lastError() const { return _lastError; }
    // The server's resolved IPv4 address while a tunnel is up.
    std::optional<QString> serverIp() const { return _serverIp; }

    WintunPacketForwarder& forwarder() { return _forwarder; }
    const WintunPacketForwarder& forwarder() const { return _forwarder; }
    WindowsNetworkSetup& network() { return _network; }

private:
    QCoro::Task<std::optional<QString>> runSteps(Server server, bool ipv6LeakProtection, bool duzErozu);
    QCoro::Task<std::optional<QString>> resolveServer(QString host);

    std::shared_ptr<HostNameResolver> _resolver;
    Log _log;
    Timings _timings;
    WintunPacketForwarder _forwarder;
    WintunAdapterAddress _address;
    WindowsNetworkSetup _network;
    std::function<void()> _connecting;
    std::optional<QString> _serverIp;
    std::optional<QString> _lastError;
};
