#pragma once

#include "support/windows/SimNetworkSnapshot.h"

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QString>
#include <memory>
#include <vector>

class LoopbackHttpOrigin;
class QTcpServer;
class SimulatedWindows;

// What the sandbox's connect meets on this machine: one listener per demo server on a
// loopback address of its own (so that the pre-connect ping answers), the stand-in engines
// run as real programs from the folder the engine extracts them to, the engine's local ports
// moved to a block of free ones, and a loopback origin to fetch through the tunnel.
class SandboxNetwork
{
public:
    // The demo servers' address: loopback, yet apart from the fake backend's 127.0.0.1..3,
    // so that their host routes and the backend's bypass routes never mix.
    static constexpr const char* serverHost = "127.0.0.10";
    static constexpr int serverCount = 5;

    SandboxNetwork();
    ~SandboxNetwork();

    // Opens the listeners and the origin and tells the host to run the stand-ins; false (with
    // the reason printed) when a listener could not be opened.
    bool start(SimulatedWindows& host, const QString& engineFolder);

    // One port per demo server, in the order of the server list.
    const QList<quint16>& serverPorts() const { return _serverPorts; }
    quint16 originPort() const;
    QByteArray originBody() const;
    // The loopback origin that stands in for the warm-up's public sites: "http://127.0.0.1:<port>".
    QString warmupOriginUrl() const;

    // The machine's network state before a connect, to hold the state after the disconnect to.
    void rememberMachine();
    // What differs from the remembered state, ignoring the backend's bypass routes, which stay
    // after a disconnect by design, and any engine still running; empty when the machine is
    // as it was.
    QString machineChanges() const;

    // Fetches the origin's page through the tunnel's local SOCKS inbound; the raw response.
    QCoro::Task<QByteArray> fetchThroughTunnel() const;

private:
    SimNetworkSnapshot machineNow() const;

    SimulatedWindows* _host = nullptr;
    std::vector<std::unique_ptr<QTcpServer>> _servers;
    QList<quint16> _serverPorts;
    std::unique_ptr<LoopbackHttpOrigin> _origin;
    std::unique_ptr<LoopbackHttpOrigin> _warmupOrigin;
    SimNetworkSnapshot _before;
};
