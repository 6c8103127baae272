/*
 * Brings a tunnel up and down by running the adapter, address, routing and forwarding helpers in a
 * fixed order. connect clears leftovers, checks the port and hands over to runSteps, which answers
 * an error text or nothing. Any error text leads to disconnect, the same path that takes down a
 * working tunnel, so clean-up lives in one place. The resolved server address is kept between the
 * two because the route restore needs it.
 */
#include "services/tunnel/WintunTunnel.h"

#include "base/Async.h"
#include "platform/HostNameResolver.h"
#include "platform/windows/Ipv4Text.h"

#include <QHostAddress>
#include <stdexcept>

WintunTunnel::WintunTunnel(std::shared_ptr<CommandRunner> runner, std::shared_ptr<HostNameResolver> resolver, Log log)
    : _resolver(std::move(resolver)), _log(log), _forwarder(log), _address(runner, log), _network(runner, log)
{
}

void WintunTunnel::setTimings(Timings timings)
{
    // Each helper keeps its own copy, so a change has to be handed down to all three.
    _timings = timings;
    _forwarder.setTimings(timings.forwarding);
    _address.setTimings(timings.address);
    _network.setTimings(timings.network);
}

// The socket is IPv4, so the first IPv4 answer is the server's address.
QCoro::Task<std::optional<QString>> WintunTunnel::resolveServer(QString host)
{
    // A literal address needs no lookup and works even without a resolver.
    if (Ipv4Text::isStrictDottedQuad(host))
        co_return host;
    // The local copy keeps the resolver alive while the lookup is suspended.
    const std::shared_ptr<HostNameResolver> resolver = _resolver;
    if (!resolver)
        co_return std::nullopt;
    const HostNameResolver::Answer answer = co_await resolver->lookup(host, _timings.serverLookup);
    for (const QString& address : answer.addresses)
        if (Ipv4Text::isStrictDottedQuad(address))
            co_return address;
    co_return std::nullopt;
}

// Stops at the first failing step and returns its text without undoing anything; connect does the
// clean-up. The steps depend on each other: the session needs the adapter, the address needs the
// live adapter, and routing needs both the interface index and the server's address.
QCoro::Task<std::optional<QString>> WintunTunnel::runSteps(Server server, bool ipv6LeakProtection, bool duzErozu)
{
    const Log log = _log;
    log(QStringLiteral("Step 1: Creating VPN interface..."));
    if (const std::optional<QString> error = _forwarder.createAdapter())
        co_return error;
    log(QStringLiteral("SUCCESS: VPN interface created"));

    log(QStringLiteral("Step 2: Starting VPN session..."));
    if (const std::optional<QString> error = _forwarder.startSession())
        co_return error;
    log(QStringLiteral("SUCCESS: VPN session started"));

    log(QStringLiteral("Step 3: Configuring VPN interface with IP 10.8.0.2/24..."));
    const int interfaceIndex = co_await _address.configure();
    if (interfaceIndex < 0)
        co_return QStringLiteral("Failed to configure VPN interface IP");
    log(QStringLiteral("SUCCESS: VPN interface configured"));

    log(QStringLiteral("Step 4: Creating UDP tunnel to server..."));
    const std::optional<QString> address = co_await resolveServer(server.host);
    if (!address)
        co_return QStringLiteral("Failed to resolve server address: ") + server.host;
    // Stored before routing begins, so that a failure from here on still lets disconnect pass the
    // address to the restore.
    _serverIp = address;
    if (const std::optional<QString> error = _forwarder.bindSocket())
        co_return error;
    log(QStringLiteral("SUCCESS: UDP tunnel created"));

    log(QStringLiteral("Step 7: Configuring VPN routing..."));
    try {
        co_await _network._configureAndroidStyleRouting(interfaceIndex, ipv6LeakProtection, duzErozu, _serverIp);
    } catch (const std::exception& failure) {
        // A change that could not be recorded (the IPv6 protection): the connect fails with
        // why, and its clean-up undoes what the routing put in.
        co_return QString::fromUtf8(failure.what());
    }

    log(QStringLiteral("Step 8: Starting packet forwarding..."));
    // Starts only after the routes are in place. The cast keeps the port's value because connect
    // has already rejected anything outside 1 to 65535.
    _forwarder.start(QHostAddress(*address), quint16(server.port));
    // The readers run from the event loop, so resetting after start loses no count from this
    // session, only that of an earlier one.
    _forwarder.resetCounters();
    co_return std::nullopt;
}

QCoro::Task<bool> WintunTunnel::connect(Server server, bool ipv6LeakProtection, bool duzErozu)
{
    const Log log = _log;
    _lastError.reset();
    // A held handle or socket would stand in the way of the new adapter, so leftovers go first,
    // followed by a pause (500 ms by default) before a new one is made.
    if (_forwarder.holdsResources()) {
        log(QStringLiteral("VpnService: Resources still allocated, forcing cleanup."));
        _forwarder.stop();
        _forwarder.forceRelease();
        co_await Async::sleep(_timings.leftoverReleasePause);
    }
    if (_connecting)
        _connecting();
    log(QStringLiteral("=== ANDROID-STYLE VPN CONNECTION ==="));
    log(QStringLiteral("Starting VPN with server: %1 (%2:%3)").arg(server.name, server.host).arg(server.port));

    std::optional<QString> error;
    // A bad port is caught before any adapter is made, yet still takes the clean-up path below,
    // where release skips whatever is not held.
    if (server.port < 1 || server.port > 65535)
        error = QStringLiteral("Invalid server port: %1").arg(server.port);
    else
        error = co_await runSteps(server, ipv6LeakProtection, duzErozu);
    if (!error) {
        log(QStringLiteral("SUCCESS: VPN connection established"));
        co_return true;
    }
    // Set before the clean-up, which leaves it alone, so the caller reads the cause of the failure
    // once false comes back.
    _lastError = error;
    log(QStringLiteral("VpnService: Connection failed with error: ") + *error);
    log(QStringLiteral("VpnService: Connection failed, initiating cleanup."));
    co_await disconnect();
    co_return false;
}

QCoro::Task<void> WintunTunnel::disconnect()
{
    const Log log = _log;
    // Forwarding stops before the handles are released, and the network is restored last, when no
    // packet is being carried any more.
    _forwarder.stop();
    log(QStringLiteral("Cleaning up VPN resources..."));
    _forwarder.release();
    log(QStringLiteral("VPN resources cleaned up."));
    log(QStringLiteral("Restoring network settings..."));
    // Taken and cleared before the restore suspends, so a second disconnect passes no address and
    // serverIp() is already empty while the restore runs.
    const std::optional<QString> serverIp = std::exchange(_serverIp, std::nullopt);
    co_await _network._restoreOriginalRouting(serverIp);
}
