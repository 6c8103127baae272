/*
 * Opens the loopback listeners and HTTP origins a sandbox connect needs, and compares the
 * simulated host's network state before and after it. start() has to run first: it keeps the host
 * and fills the ports and origins that the accessors hand out, which are empty or zero until then.
 * rememberMachine() then takes the baseline for machineChanges(); both read the same filtered
 * snapshot, so the ignored routes are missing on either side.
 */
#include "SandboxNetwork.h"

#include "base/Console.h"
#include "services/engine/LocalPortSet.h"
#include "services/engine/V2RayService.h"
#include "support/LoopbackHttpOrigin.h"
#include "support/ProxyProbe.h"
#include "support/TestPorts.h"
#include "support/windows/SimulatedWindows.h"

#include <QDir>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

namespace {
const QStringList engineImages{"xray.exe", "hysteria.exe", "tun2socks.exe"};

// The backend's origins are on these addresses; the client keeps a bypass route to each.
bool isBackendAddress(const QString& address)
{
    const QHostAddress host(address);
    return host.isLoopback() && address != QLatin1String(SandboxNetwork::serverHost);
}
} // namespace

// Defaulted here because the header only forward-declares the types its unique_ptr members hold,
// and destroying them needs the full types.
SandboxNetwork::SandboxNetwork() = default;
SandboxNetwork::~SandboxNetwork() = default;

bool SandboxNetwork::start(SimulatedWindows& host, const QString& engineFolder)
{
    // Not owned: the host must outlive the later snapshot and process checks.
    _host = &host;
    // The engine's inbounds on ports of this process's own, away from a client or test nearby.
    LocalPortSet::current().setDefaults(TestPorts::reservePortSet());
    for (const QString& image : engineImages)
        host.useRealProgram(image, QDir(engineFolder).filePath(image));

    for (int i = 0; i < serverCount; ++i) {
        auto server = std::make_unique<QTcpServer>();
        // A demo server only has to accept: the stand-in engines carry the traffic themselves.
        QObject::connect(server.get(), &QTcpServer::newConnection, server.get(), [listener = server.get()] {
            while (QTcpSocket* socket = listener->nextPendingConnection()) {
                // Connected before the disconnect below, which can finish at once when nothing is
                // left to write. Without it the sockets would pile up as children of the listener.
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
                socket->disconnectFromHost();
            }
        });
        // Port 0 lets the system choose a free port, so the real number can be read only after
        // listen() has succeeded.
        if (!server->listen(QHostAddress(QString::fromLatin1(serverHost)), 0)) {
            Console::print(QStringLiteral("[Sandbox] demo server listener failed: ") + server->errorString());
            return false;
        }
        _serverPorts.append(server->serverPort());
        _servers.push_back(std::move(server));
    }

    _origin = std::make_unique<LoopbackHttpOrigin>("Hello from the sandbox's loopback origin\n");
    if (!_origin->listen()) {
        Console::print(QStringLiteral("[Sandbox] the loopback origin could not listen"));
        return false;
    }
    _warmupOrigin = std::make_unique<LoopbackHttpOrigin>("warm-up answered on loopback\n");
    if (!_warmupOrigin->listen()) {
        Console::print(QStringLiteral("[Sandbox] the warm-up's loopback origin could not listen"));
        return false;
    }
    return true;
}

QString SandboxNetwork::warmupOriginUrl() const
{
    return _warmupOrigin ? _warmupOrigin->url() : QString();
}

quint16 SandboxNetwork::originPort() const
{
    return _origin ? _origin->port() : 0;
}

QByteArray SandboxNetwork::originBody() const
{
    return _origin ? _origin->body() : QByteArray();
}

SimNetworkSnapshot SandboxNetwork::machineNow() const
{
    SimNetworkSnapshot snapshot = _host ? _host->snapshot() : SimNetworkSnapshot();
    snapshot.routes.removeIf([](const SimRoute& route) {
        return route.mask == QLatin1String("255.255.255.255") && isBackendAddress(route.destination);
    });
    return snapshot;
}

void SandboxNetwork::rememberMachine()
{
    _before = machineNow();
}

QString SandboxNetwork::machineChanges() const
{
    QStringList changes;
    // Without an earlier rememberMachine() the baseline is a default-constructed snapshot.
    const QString network = machineNow().diff(_before);
    if (!network.isEmpty())
        changes << network;
    // Processes are checked as they are now, not against the baseline, so an engine that already
    // ran before rememberMachine() is listed too.
    for (const QString& image : engineImages)
        if (_host && _host->isRunning(image))
            changes << QStringLiteral("+ process %1 still running").arg(image);
    return changes.join(QLatin1Char('\n'));
}

QCoro::Task<QByteArray> SandboxNetwork::fetchThroughTunnel() const
{
    const quint16 origin = originPort();
    auto fetching = ProxyProbe::viaSocks5(quint16(V2RayService::socksPort()), origin);
    co_return co_await std::move(fetching);
}
