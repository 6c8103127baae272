/*
 * Works out the router address and the local IPv4 address of the machine's non-virtual adapter
 * from the text output of Windows tools. saveOriginal passes the route and ipconfig listings to
 * _discover and stores the gateway that comes back, or else the earlier one or a fixed guess.
 * physicalInterfaceIp asks ipconfig first, then PowerShell, then falls back on the last address
 * found. Both paths filter by the same adapter words and address prefixes. The remembered gateway
 * belongs to one object, the remembered address to the whole process.
 */
#include "services/engine/network/PhysicalGateway.h"

#include "platform/CommandRunner.h"
#include "platform/windows/IpConfig.h"
#include "platform/windows/NetTcpIp.h"
#include "platform/windows/RouteTable.h"
#include "services/engine/network/CommandFailureText.h"

#include <QSet>
#include <algorithm>

namespace {
// The tunnel's own range never carries the physical gateway, whatever adapter shows it.
bool isTunnelRange(const QString& address)
{
    return address.startsWith(QLatin1String("10.8.0."));
}

bool isUnusableGateway(const QString& address)
{
    return address == QLatin1String("0.0.0.0") || address.startsWith(QLatin1String("127."));
}
} // namespace

PhysicalGateway::PhysicalGateway(std::shared_ptr<CommandRunner> runner, Log log)
    : _runner(std::move(runner)), _log(std::move(log))
{
}

const QStringList& PhysicalGateway::virtualAdapterKeywords()
{
    // Words must be lower case, because isVirtual lower-cases only the text it searches. The
    // PowerShell probe gets this list too, so a new word affects every lookup here.
    static const QStringList keywords{
        "tun",       "quorvia",  "letstap", "letsvpn",   "tap-windows", "tap0901",    "wireguard", "openvpn", "wintun",
        "owlvpn",    "netch",    "sstap",   "vmware",    "hyper-v",     "vethernet",  "virtualbox", "docker", "loopback"};
    return keywords;
}

bool PhysicalGateway::isVirtual(const QString& text)
{
    const QString lower = text.toLower();
    // One word anywhere in the text is enough: "VMware Network Adapter" matches through "vmware".
    // Both calls return the same static list, which is why the two iterators belong together.
    return std::any_of(virtualAdapterKeywords().cbegin(), virtualAdapterKeywords().cend(),
                       [&lower](const QString& keyword) { return lower.contains(keyword); });
}

bool PhysicalGateway::isVpnSubnetGateway(const QString& address)
{
    static const QStringList prefixes{"26.", "10.8.0.", "10.0.0.", "192.168.137.", "192.168.88.", "192.168.111.",
                                      "192.168.232."};
    return std::any_of(prefixes.cbegin(), prefixes.cend(),
                       [&address](const QString& prefix) { return address.startsWith(prefix); });
}

std::optional<QString> PhysicalGateway::originalGateway() const
{
    // Unset, empty and the literal text "null" all read as no gateway, so saveOriginal replaces
    // them with the fallback instead of keeping them.
    if (!_originalGateway || _originalGateway->isEmpty() || *_originalGateway == QLatin1String("null"))
        return std::nullopt;
    return _originalGateway;
}

void PhysicalGateway::_keep(const QString& gateway)
{
    _originalGateway = gateway;
}

QCoro::Task<void> PhysicalGateway::saveOriginal()
{
    const RouteTable routes(_runner);
    const IpConfig ipconfig(_runner);
    // Both listings are asked for at once; a lookup that fails keeps the last gateway found.
    QCoro::Task<CommandResult> routeTask = routes.print(QStringLiteral("0.0.0.0"), _timings.discovery);
    QCoro::Task<CommandResult> ipconfigTask = ipconfig.show(_timings.discovery);
    // QCoro tasks start running when called, so these two waits cost about as long as the slower
    // command, not the sum. Both finish before either result is judged, so no early return leaves
    // one running.
    const CommandResult routeListing = co_await std::move(routeTask);
    const CommandResult ipconfigListing = co_await std::move(ipconfigTask);

    // One failed listing is enough to skip discovery. The route error is the one logged when both
    // fail.
    std::optional<QString> error = CommandFailureText::errorOf(routeListing, QStringLiteral("route print timed out"));
    if (!error)
        error = CommandFailureText::errorOf(ipconfigListing, QStringLiteral("ipconfig timed out"));
    if (error) {
        _log("Error saving original gateway: " + *error);
        if (const std::optional<QString> kept = originalGateway()) {
            _log("Keeping the last discovered gateway after error: " + *kept);
            co_return;
        }
        _keep(fallbackGateway);
        _log("Using fallback gateway after error: 192.168.0.1");
        co_return;
    }

    const Discovery found = _discover(ipconfigListing.stdOutText(), routeListing.stdOutText());
    if (found.gateway) {
        _keep(*found.gateway);
        _log(found.source + *found.gateway);
        co_return;
    }
    if (const std::optional<QString> kept = originalGateway()) {
        _log("No physical gateway found; keeping the last discovered gateway: " + *kept);
        co_return;
    }
    _keep(fallbackGateway);
    _log("Using fallback gateway: 192.168.0.1");
}

// Goes from the strongest evidence to the weakest: the first acceptable ipconfig gateway, then the
// plain route with the lowest metric, then a physical adapter's gateway in a VPN-like range. It
// stores nothing itself; saveOriginal does that.
PhysicalGateway::Discovery PhysicalGateway::_discover(const QString& ipconfigListing, const QString& routeListing) const
{
    // Gateways in a range that virtual networks often use, but shown by a physical adapter:
    // the last resort before the fixed guess (10.0.0.1 and 192.168.88.1 are common routers).
    QList<Candidate> physicalButExcluded;
    // Filled from all physical sections, also those without a gateway, so that a route's interface
    // address can be traced to a physical adapter further down.
    QSet<QString> physicalAddresses;

    for (const IpConfig::AdapterSection& section : IpConfig::adapterSections(ipconfigListing)) {
        if (isVirtual(section.text))
            continue;
        for (const QString& address : IpConfig::ipv4Addresses(section.text))
            physicalAddresses.insert(address);
    }
    for (const IpConfig::AdapterSection& section : IpConfig::adapterSections(ipconfigListing)) {
        if (isVirtual(section.text))
            continue;
        const std::optional<QString> gateway = IpConfig::defaultGateway(section.text);
        if (!gateway || isUnusableGateway(*gateway))
            continue;
        if (isVpnSubnetGateway(*gateway)) {
            _log("Skipping VPN subnet gateway from ipconfig: " + *gateway);
            // The tunnel's range is barred even from the last resort. These entries get metric
            // 999, so a route-table entry with metric 25 sorts ahead of them.
            if (!isTunnelRange(*gateway))
                physicalButExcluded << Candidate{*gateway, 999};
            continue;
        }
        // The first section to get this far wins in listing order, and the route table is then not
        // consulted.
        return {*gateway, "Saved original gateway (from ipconfig, adapter: " + section.firstLine + "): "};
    }

    QList<Candidate> candidates;
    for (const RouteTable::DefaultRouteLine& line : RouteTable::linesNamingDefaultRoute(routeListing)) {
        if (isVirtual(line.line) || isUnusableGateway(line.gateway))
            continue;
        // An empty or unknown interface address is not in the set, which bars the route from the
        // last resort.
        const bool onPhysicalAdapter = physicalAddresses.contains(line.interfaceAddress);
        const bool outsideTunnel = !isTunnelRange(line.gateway) && !isTunnelRange(line.interfaceAddress);
        if (isVpnSubnetGateway(line.gateway)) {
            _log("Skipping VPN subnet gateway from route table: " + line.gateway);
            if (onPhysicalAdapter && outsideTunnel)
                physicalButExcluded.prepend(Candidate{line.gateway, line.metric});
            continue;
        }
        if (!line.interfaceAddress.isEmpty() && isVpnSubnetGateway(line.interfaceAddress)) {
            _log("Skipping route with virtual interface IP: gateway=" + line.gateway + " interface=" + line.interfaceAddress);
            if (onPhysicalAdapter && outsideTunnel)
                physicalButExcluded.prepend(Candidate{line.gateway, line.metric});
            continue;
        }
        candidates << Candidate{line.gateway, line.metric};
    }
    auto byMetric = [](const Candidate& a, const Candidate& b) { return a.metric < b.metric; };
    if (!candidates.isEmpty()) {
        // Stable sorting lets listing order settle ties: with metrics 50, 25 and 25, the first
        // route with 25 wins.
        std::stable_sort(candidates.begin(), candidates.end(), byMetric);
        return {candidates.first().gateway, "Saved original gateway (from route table, " + QString::number(candidates.size())
                                                + " candidates, best metric=" + QString::number(candidates.first().metric)
                                                + "): "};
    }
    if (!physicalButExcluded.isEmpty()) {
        // Route-table entries (with their metrics) come first, then those of ipconfig.
        std::stable_sort(physicalButExcluded.begin(), physicalButExcluded.end(), byMetric);
        return {physicalButExcluded.first().gateway,
                "Saved original gateway (only a physical adapter's gateway in a range virtual networks also use): "};
    }
    // Leaves the gateway unset, which sends saveOriginal to the kept gateway or the fallback.
    return {};
}

// The probes run one after the other, so with the default timings the two limits of 8000 ms can
// add up.
QCoro::Task<std::optional<QString>> PhysicalGateway::physicalInterfaceIp()
{
    _log("[SmartMode] Querying physical interface IP...");
    if (const std::optional<QString> address = co_await _probeIpconfig()) {
        _lastPhysicalIp = address;
        co_return address;
    }
    if (const std::optional<QString> address = co_await _probePowerShell()) {
        _lastPhysicalIp = address;
        co_return address;
    }
    // Nothing in this class clears the static value, so once any object has found an address, this
    // method no longer comes back empty.
    if (_lastPhysicalIp) {
        _log("[SmartMode] Both probes failed — reusing last known physical IP: " + *_lastPhysicalIp);
        co_return _lastPhysicalIp;
    }
    _log("[SmartMode] Could not determine physical interface IP by any method");
    co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> PhysicalGateway::_probeIpconfig()
{
    const CommandResult listing = co_await IpConfig(_runner).show(_timings.ipconfigProbe);
    if (const std::optional<QString> error = CommandFailureText::errorOf(listing)) {
        _log("[SmartMode] ipconfig probe failed (" + *error + ") — falling through to PowerShell");
        co_return std::nullopt;
    }
    // A command can carry no error text and still not have succeeded, so this second check is
    // needed before its output is parsed.
    if (!listing.succeeded()) {
        _log("[SmartMode] ipconfig probe failed (" + CommandFailureText::describe(listing)
             + ") — falling through to PowerShell");
        co_return std::nullopt;
    }
    _log("[SmartMode] ipconfig output received, parsing...");
    for (const IpConfig::HeaderBlock& block : IpConfig::headerBlocks(listing.stdOutText())) {
        // Only the header is tested for the words, not the lines below it. A block without a
        // header is still searched.
        if (!block.header.isEmpty() && isVirtual(block.header)) {
            _log("[SmartMode] Skipping VPN adapter: " + block.header);
            continue;
        }
        for (const QString& line : block.lines) {
            // Other lines of a block, such as the subnet mask, also hold dotted numbers and must
            // not be taken for the address.
            if (!line.toLower().contains(QLatin1String("ipv4")))
                continue;
            const std::optional<QString> address = IpConfig::firstDottedNumber(line);
            // 169.254.x is the link-local range that Windows assigns itself when no DHCP server
            // answers, so it says nothing about a working network.
            if (!address || address->startsWith(QLatin1String("127.")) || address->startsWith(QLatin1String("169.254.")))
                continue;
            // Refuses only this address; a later line of the same adapter can still supply one.
            if (isVpnSubnetGateway(*address)) {
                _log("[SmartMode] Skipping VPN subnet IP: " + *address);
                continue;
            }
            _log("[SmartMode] Found physical interface IP: " + *address);
            co_return address;
        }
    }
    _log("[SmartMode] Could not find physical interface IP in ipconfig output");
    co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> PhysicalGateway::_probePowerShell()
{
    const CommandResult result =
        co_await NetTcpIp(_runner).defaultRouteInterfaceAddress(virtualAdapterKeywords(), _timings.powerShellProbe);
    if (const std::optional<QString> error = CommandFailureText::errorOf(result)) {
        _log("[SmartMode] PowerShell physical IP fallback failed: " + *error);
        co_return std::nullopt;
    }
    // Output is parsed only after success, so a failed command and unusable output end in the same
    // branch, told apart by the logged exit code.
    std::optional<QString> address;
    if (result.succeeded())
        address = NetTcpIp::singleAddress(result.stdOutText());
    if (!address) {
        _log("[SmartMode] PowerShell probe returned no usable address (exit=" + QString::number(result.exitCode) + ")");
        co_return std::nullopt;
    }
    _log("[SmartMode] Found physical interface IP (PowerShell): " + *address);
    co_return address;
}
