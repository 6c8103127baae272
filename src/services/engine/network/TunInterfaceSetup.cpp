/*
 * Sets up the tunnel adapter by running Windows network commands one after another through the
 * shared CommandRunner and judging each CommandResult. configureEssential drives it: the address
 * is retried until it is in place or the tries run out, then come the MTU and the primary DNS, and
 * last a detached tail that the caller does not wait for. Only a missing address ends the set-up
 * with an exception; MTU and DNS command failures are logged and the connect goes on. When the
 * address is reported as taken, its owner decides whether that counts as success or the address is
 * removed before the next try.
 */
#include "services/engine/network/TunInterfaceSetup.h"

#include "base/Async.h"
#include "platform/CommandRunner.h"
#include "platform/windows/IpConfig.h"
#include "platform/windows/NetTcpIp.h"
#include "platform/windows/NetshInterface.h"
#include "services/engine/network/CommandFailureText.h"

#include <stdexcept>

TunInterfaceSetup::TunInterfaceSetup(std::shared_ptr<CommandRunner> runner, Log log)
    : _runner(std::move(runner)), _log(std::move(log))
{
}

std::pair<QString, QString> TunInterfaceSetup::dnsServers(bool duzErozu)
{
    if (duzErozu)
        return {QStringLiteral("94.140.14.14"), QStringLiteral("94.140.15.15")};
    return {QStringLiteral("8.8.8.8"), QStringLiteral("8.8.4.4")};
}

QCoro::Task<void> TunInterfaceSetup::configureEssential(bool duzErozu, std::optional<int> mtu)
{
    try {
        _log(QStringLiteral("Setting IP %1 on %2...").arg(adapterAddress, adapterName));
        QString lastFailure = QStringLiteral("unknown");
        bool configured = false;
        // The pause grows with each failed try: with the default timings 300 ms, 600 ms and so on
        // up to 1800 ms, 6.3 s of pauses if all six fail. The last failed try is followed by its
        // pause too, before the throw below.
        for (int attempt = 1; attempt <= _timings.addressTries && !configured; ++attempt) {
            configured = co_await _setAddressOnce(attempt, lastFailure);
            if (!configured)
                co_await Async::sleep(_timings.addressRetryStep * attempt);
        }
        if (!configured)
            throw std::runtime_error(QStringLiteral("Failed to configure TUN IP after %1 attempts: %2")
                                         .arg(_timings.addressTries)
                                         .arg(lastFailure)
                                         .toStdString());
        // No MTU, zero or a negative one leaves the adapter's MTU as it is.
        if (mtu && *mtu > 0)
            co_await _setMtu(*mtu);
        const std::pair<QString, QString> servers = dnsServers(duzErozu);
        co_await _setPrimaryDns(servers.first);
        // Started only after the primary DNS step has ended, since the tail puts the secondary at
        // position 2 of the same list. It gets copies because this object may be gone before it
        // finishes.
        Async::fireAndForget(_backgroundTail(_runner, _log, _timings, servers.second));
        _log("TUN interface essential config complete (IP + MTU + Primary DNS)");
    } catch (const std::exception& error) {
        _log("ERROR configuring TUN interface essential: " + QString::fromUtf8(error.what()));
        // Logged here and passed on, so the caller still learns that the adapter has no address.
        throw;
    }
}

// One try, true once the adapter holds the address. lastFailure refers to a local of
// configureEssential, which awaits this call at once, so it outlives every suspension here; it
// keeps the latest reason for the final exception.
QCoro::Task<bool> TunInterfaceSetup::_setAddressOnce(int attempt, QString& lastFailure)
{
    const CommandResult result = co_await NetshInterface(_runner).setStaticAddress(
        adapterName, adapterAddress, adapterMask, adapterGateway, _timings.addressTry);
    const QString of = QStringLiteral("%1/%2").arg(attempt).arg(_timings.addressTries);
    if (const std::optional<QString> error = CommandFailureText::errorOf(result, QStringLiteral("IP config timeout"))) {
        lastFailure = *error;
        _log("WARNING: IP config attempt " + of + " error: " + *error);
        co_return false;
    }
    if (result.succeeded()) {
        _log("TUN IP configured successfully on attempt " + QString::number(attempt));
        co_return true;
    }
    lastFailure = CommandFailureText::describe(result);
    _log("WARNING: IP config failed (attempt " + of + "): " + lastFailure);
    // Only an "already exists" answer says that the address is held somewhere and makes an owner
    // lookup worthwhile; other failures are simply tried again.
    if (!NetshInterface::isAlreadyExistsError(result))
        co_return false;
    const std::optional<QString> owner = co_await addressOwner();
    // An empty optional never equals the name, so a failed or empty lookup takes the removal path
    // below and is logged as "unknown".
    if (owner == QLatin1String(adapterName)) {
        _log(QStringLiteral("TUN IP %1 already present on %2 — treating as configured").arg(adapterAddress, adapterName));
        co_return true;
    }
    _log(QStringLiteral("TUN IP %1 is held by \"%2\" — removing it before retry").arg(adapterAddress, owner.value_or("unknown")));
    co_await removeStaleAddress();
    // Removing the address does not set it here, so this try still counts as failed and the next
    // one sets it.
    co_return false;
}

QCoro::Task<std::optional<QString>> TunInterfaceSetup::addressOwner()
{
    const CommandResult result = co_await NetTcpIp(_runner).addressOwner(adapterAddress, _timings.ownerLookup);
    if (const std::optional<QString> error = CommandFailureText::errorOf(result)) {
        _log(QStringLiteral("WARNING: could not look up owner of %1: %2").arg(adapterAddress, *error));
        co_return std::nullopt;
    }
    // The command's output ends in a line break, which would make the comparison with the adapter
    // name fail.
    const QString owner = result.stdOutText().trimmed();
    if (owner.isEmpty())
        co_return std::nullopt;
    co_return owner;
}

// A failure is only logged: if the address is still held, the next try runs into the same answer
// and comes back here.
QCoro::Task<void> TunInterfaceSetup::removeStaleAddress()
{
    const CommandResult result = co_await NetTcpIp(_runner).removeAddress(adapterAddress, _timings.staleRemoval);
    if (const std::optional<QString> error = CommandFailureText::errorOf(result))
        _log(QStringLiteral("WARNING: could not remove stale %1: %2").arg(adapterAddress, *error));
}

QCoro::Task<void> TunInterfaceSetup::_setMtu(int mtu)
{
    const CommandResult result = co_await NetshInterface(_runner).setPersistentMtu(adapterName, mtu, _timings.mtu);
    const QString prefix = QStringLiteral("WARNING: Failed to set TUN MTU (%1): ").arg(mtu);
    if (const std::optional<QString> error = CommandFailureText::errorOf(result))
        _log(prefix + *error);
    else if (result.succeeded())
        _log("TUN MTU set: " + QString::number(mtu));
    else
        _log(prefix + CommandFailureText::describe(result));
}

// Returns normally even when every try failed, so a DNS problem does not stop the connect. The
// server is taken by value, so the coroutine owns it across its suspensions.
QCoro::Task<void> TunInterfaceSetup::_setPrimaryDns(QString primary)
{
    _log(QStringLiteral("Setting DNS %1 on %2...").arg(primary, adapterName));
    for (int attempt = 1; attempt <= _timings.dnsTries; ++attempt) {
        const CommandResult result = co_await NetshInterface(_runner).setStaticDns(adapterName, primary, _timings.dnsTry);
        const QString of = QStringLiteral("%1/%2").arg(attempt).arg(_timings.dnsTries);
        if (const std::optional<QString> error = CommandFailureText::errorOf(result, QStringLiteral("DNS config timeout"))) {
            _log("WARNING: DNS config attempt " + of + " error: " + *error);
        } else if (result.succeeded()) {
            _log("DNS configured successfully on attempt " + QString::number(attempt));
            co_return;
        } else {
            _log("WARNING: DNS config failed (attempt " + of + "): " + CommandFailureText::describe(result));
        }
        co_await Async::sleep(_timings.dnsRetryPause);
    }
    _log("WARNING: DNS config failed after retries; VPN may have DNS issues");
}

// The steps run in order, and a command that fails is logged without holding back the next one.
// Being static, it can use nothing but its parameters, which live in the coroutine's own frame.
QCoro::Task<void> TunInterfaceSetup::_backgroundTail(std::shared_ptr<CommandRunner> runner, Log log, Timings timings,
                                                      QString secondary)
{
    const NetshInterface netsh(runner);
    const CommandResult dns = co_await netsh.addDns(adapterName, secondary, 2, timings.secondaryDns);
    if (const std::optional<QString> error = CommandFailureText::errorOf(dns))
        log("WARNING: Secondary DNS failed: " + *error);
    else
        log("[BG Config] Secondary DNS added: " + secondary);

    // Windows prefers the interface with the lower metric, so 1 puts the tunnel ahead of the other
    // adapters.
    const CommandResult metric = co_await netsh.setInterfaceMetric(adapterName, 1, timings.interfaceMetric);
    if (const std::optional<QString> error = CommandFailureText::errorOf(metric))
        log("WARNING: Metric config failed: " + *error);
    else
        log("[BG Config] Interface metric set to 1");

    // Flushed last, so that answers cached before the new servers were set are dropped.
    const CommandResult flush = co_await IpConfig(runner).flushDns(timings.dnsFlush);
    if (const std::optional<QString> error = CommandFailureText::errorOf(flush))
        log("WARNING: DNS flush failed: " + *error);
    else
        log("[BG Config] DNS cache flushed");
}
