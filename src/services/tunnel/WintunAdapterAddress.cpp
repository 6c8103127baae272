/*
 * Turns a live adapter name into an interface index and puts a static IPv4 address on it.
 * configure asks for the index up to twice, first tries the address cmdlet by index, and falls
 * back to netsh by adapter name. The index it returns is what the routing set-up needs next, so a
 * failure at either stage ends in -1 instead of a half-valid result. Failures are logged here with
 * the command's own output.
 */
#include "services/tunnel/WintunAdapterAddress.h"

#include "base/Async.h"
#include "platform/CommandRunner.h"
#include "platform/windows/NetAdapters.h"
#include "platform/windows/NetTcpIp.h"
#include "platform/windows/NetshInterface.h"
#include "services/tunnel/WintunPacketForwarder.h"

#include <QStringList>
#include <bit>

namespace {
// Joins both streams because a failing command may explain itself on either one; error output
// comes first, with no separator between the two.
QString failureText(const CommandResult& result)
{
    return result.stdErrText().trimmed() + result.stdOutText().trimmed();
}
} // namespace

WintunAdapterAddress::WintunAdapterAddress(std::shared_ptr<CommandRunner> runner, Log log)
    : _runner(std::move(runner)), _log(std::move(log))
{
}

int WintunAdapterAddress::maskToPrefixLength(const QString& mask)
{
    // Anything that does not split into four numeric parts gives 24, the length that matches
    // netmask().
    const QStringList parts = mask.split(QLatin1Char('.'));
    if (parts.size() != 4)
        return 24;
    int bits = 0;
    for (const QString& part : parts) {
        bool numeric = false;
        const int value = part.trimmed().toInt(&numeric);
        if (!numeric)
            return 24;
        bits += std::popcount(quint32(value < 0 ? -qint64(value) : value));
    }
    return bits < 0 || bits > 32 ? 24 : bits;
}

QCoro::Task<int> WintunAdapterAddress::resolveLiveAdapterIndex()
{
    const NetAdapters adapters(_runner);
    const Log log = _log;
    const QString name = WintunPacketForwarder::adapterName();
    const QStringList descriptions{QStringLiteral("*Owl Tunnel*"), QStringLiteral("*Wintun*")};
    const NetAdapters::IndexLookup lookup = co_await adapters.liveAdapterIndex(name, descriptions, _timings.indexLookup);
    // A lookup that failed is logged, while one that ran and found no adapter gives -1 silently;
    // configure treats both alike and asks again.
    if (!lookup.error.isEmpty()) {
        log(QStringLiteral("Adapter index lookup failed: ") + lookup.error);
        co_return -1;
    }
    co_return lookup.index.value_or(-1);
}

QCoro::Task<int> WintunAdapterAddress::configure()
{
    // Copied before the first co_await, so a setTimings call during a suspension does not change
    // the pause and timeouts read here. The index lookup still reads _timings at each call.
    const std::shared_ptr<CommandRunner> runner = _runner;
    const Log log = _log;
    const Timings timings = _timings;
    const QString name = WintunPacketForwarder::adapterName();
    const int prefix = maskToPrefixLength(netmask());

    int index = co_await resolveLiveAdapterIndex();
    // Both -1 and 0 count as not found, as Windows gives no interface the index 0.
    if (index < 1) {
        co_await Async::sleep(timings.lookupRetryPause);
        index = co_await resolveLiveAdapterIndex();
    }
    if (index < 1) {
        log(QStringLiteral("ERROR: Could not locate a live \"%1\" adapter to configure").arg(name));
        co_return -1;
    }
    log(QStringLiteral("Located live \"%1\" adapter (ifIndex=%2)").arg(name).arg(index));

    const NetTcpIp cmdlets(runner);
    const NetshInterface netsh(runner);
    const QString tunnelAddress = address();
    const QString mask = netmask();
    const CommandResult replaced = co_await cmdlets.replaceInterfaceAddress(index, tunnelAddress, prefix, timings.newAddress);
    if (!replaced.succeeded()) {
        // The two-argument arg fills both places in one pass, so a percent sign followed by a
        // digit in the command's output is not taken for a placeholder.
        log(QStringLiteral("New-NetIPAddress failed (%1); retrying via netsh name=%2...").arg(failureText(replaced), name));
        const CommandResult fallback =
            co_await netsh.setStaticAddressWithoutGateway(name, tunnelAddress, mask, timings.netshFallback);
        if (!fallback.succeeded()) {
            log(QStringLiteral("ERROR: Failed to set IP on \"%1\": %2").arg(name, failureText(fallback)));
            co_return -1;
        }
    }
    log(QStringLiteral("Successfully configured \"%1\" (ifIndex=%2) with IP %3/%4").arg(name).arg(index).arg(address()).arg(prefix));
    co_return index;
}
