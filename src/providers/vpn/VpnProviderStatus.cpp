// The VPN controller's reaction to the tunnel's status events, with the pre-login limit and
// the reconnect cycles.
#include "providers/vpn/VpnProvider.h"
#include "base/LogText.h"

#include "base/Clock.h"
#include "base/Console.h"
#include "models/User.h"
#include "providers/account/AccountSession.h"
#include "providers/account/AuthProvider.h"
#include "providers/servers/ServerProvider.h"
#include "providers/SettingsProvider.h"
#include "providers/vpn/VpnErrorTexts.h"
#include "services/tunnel/TunnelFacade.h"
#include "services/tunnel/UsageWatcher.h"

#include <QTimer>

namespace {

void note(const QString& message)
{
    Console::print(QStringLiteral("[VpnProvider] ") + message);
}

using LogText::flag;

} // namespace

// A repeated status is dropped, so a tunnel that reports connected twice does not start its
// session twice. A status without a handler, such as connecting, is still recorded and announced.
void VpnProvider::_handleStatusChange(VpnStatus status)
{
    if (status == _connection.status())
        return;
    // With the status already at disconnected, a late disconnecting event would move it back; the
    // disconnected event after it would then count as a change and run _onDisconnected a second
    // time.
    if (_connection.status() == VpnStatus::disconnected && status == VpnStatus::disconnecting) {
        note(QStringLiteral("Suppressing spurious disconnecting event — already pre-set to disconnected"));
        return;
    }
    _setStatus(status);
    if (status == VpnStatus::connected)
        _onConnected();
    else if (status == VpnStatus::disconnected)
        _onDisconnected();
    else if (status == VpnStatus::error)
        _onError();
    // Comes after the handler, so what is announced includes the fields the handler changed, such
    // as _errorMessage or the byte counters.
    _notify();
}

void VpnProvider::_onConnected()
{
    // A live tunnel ends whatever led to it: clearing these flags lets the next drop count as
    // unexpected, and zeroing the cycle count gives the breaker its full allowance again.
    _userInitiatedDisconnect = false;
    _isAutoReconnecting = false;
    _failedReconnectCycles = 0;
    // The counters start again: the first statistics tick of this tunnel counts from zero.
    _connection = _connection.copyWith({.connectedServer = std::optional<Server>(_selectedServer),
                                        .connectionStartTime = std::optional<DateTime>(Clock::current().now()),
                                        .bytesReceived = 0,
                                        .bytesSent = 0});
    if (!_isSignedIn()) {
        note(QStringLiteral("Temp pre-login VPN connected — skipping all monitoring"));
        _startPreLoginTimer();
        return;
    }
    _startStatsMonitoring();
    _startConnectionWarmup();
    const bool premiumServer = _selectedServer ? _selectedServer->isPremium : false;
    const std::shared_ptr<User> user = _services.account->currentUser();
    if (!user) {
        note(QStringLiteral("WARNING: currentUser is null, cannot start session tracking"));
    } else {
        note(QStringLiteral("Starting session for %1 user on %2 server")
                 .arg(user->userGroup, premiumServer ? QStringLiteral("PREMIUM") : QStringLiteral("FREE")));
        _services.account->restartSession(_token(), premiumServer);
        _services.usageWatcher->startTracking();
    }
    // The tunnel may drop during the delay, so the status is read again before the server provider
    // is told. Passing this as context cancels the call if the VPN provider is destroyed first.
    QTimer::singleShot(_options.timings.connectHookDelay, this, [this] {
        if (_connection.status() == VpnStatus::connected && _serverProvider)
            _serverProvider->onVpnConnected();
    });
}

void VpnProvider::_startPreLoginTimer()
{
    if (_tempVpnTimer)
        _tempVpnTimer->deleteLater();
    _tempVpnTimer = new QTimer(this);
    _tempVpnTimer->setSingleShot(true);
    // Signing in does not need to stop the timer: on expiry the callback looks at the account and
    // the status, and does nothing for a signed-in user or a tunnel no longer connected.
    QObject::connect(_tempVpnTimer, &QTimer::timeout, this, [this] {
        if (_isSignedIn() || _connection.status() != VpnStatus::connected)
            return;
        note(QStringLiteral("Temp pre-login VPN 2-min limit reached — auto-disconnecting"));
        Async::fireAndForget(disconnect());
    });
    _tempVpnTimer->start(_options.timings.preLoginLimit);
    note(QStringLiteral("Temp VPN auto-disconnect timer started (2 min)"));
}

// Undoes what _onConnected started, then decides whether the drop calls for a reconnect. The
// pre-login branch leaves early because no session, usage tracking or reconnect belongs to it.
void VpnProvider::_onDisconnected()
{
    _stopStatsMonitoring();
    _stopConnectionWarmup();
    if (!_isSignedIn()) {
        if (_tempVpnTimer)
            _tempVpnTimer->stop();
        note(QStringLiteral("Temp pre-login VPN disconnected — skipping post-disconnect work"));
        return;
    }
    _services.account->stopSession(_token());
    _services.usageWatcher->stopTracking();
    _adoptAccountSelection();
    _schedulePostDisconnectIpRefresh();
    // A stop the user asked for needs no reconnect, and a drop while a reconnect is pending or
    // running belongs to that cycle. The user flag is used up here, so the next drop is judged
    // afresh.
    if (_userInitiatedDisconnect || _isAutoReconnecting) {
        _userInitiatedDisconnect = false;
        return;
    }
    _considerReconnect(false);
}

// Stops the statistics at once and the session after a delay, then asks for a reconnect unless the
// user stopped the tunnel or a cycle is already under way. _considerReconnect may replace the
// error text set here with the breaker's.
void VpnProvider::_onError()
{
    _errorMessage = VpnErrorTexts::forConnectError(_services.facade->lastConnectError(),
                                                   _services.facade->conflictingAdapters());
    _stopStatsMonitoring();
    // Taken now because the account may be signed out before the delayed stop runs; the session is
    // then still closed with the token held when the error came.
    const std::optional<QString> token = _token();
    QTimer::singleShot(_options.timings.errorSessionStopDelay, this, [this, token] {
        try {
            _services.account->stopSession(token);
            _services.usageWatcher->stopTracking();
        } catch (const std::exception& error) {
            Console::print(QStringLiteral("Error stopping session on error: ") + QString::fromUtf8(error.what()));
        }
    });
    if (!_userInitiatedDisconnect && !_isAutoReconnecting)
        _considerReconnect(true);
}

// A snapshot by value: the cycle starts after a delay, and a selection changed meanwhile does not
// alter its country or last server. Without a settings provider, reconnecting counts as enabled.
VpnProvider::ReconnectPlan VpnProvider::_reconnectPlan() const
{
    return {.autoReconnect = _settingsProvider ? _settingsProvider->autoReconnect() : true,
            .lastServer = _selectedServer,
            .countryCode = _selectedServer ? _selectedServer->countryCode : QString()};
}

void VpnProvider::_considerReconnect(bool afterError)
{
    const ReconnectPlan plan = _reconnectPlan();
    note(afterError ? QStringLiteral("Connection error detected, considering auto-reconnect")
                    : QStringLiteral("Unexpected disconnect detected"));
    note(QStringLiteral("Auto-reconnect enabled: ") + flag(plan.autoReconnect));
    if (!afterError)
        note(QStringLiteral("Last server: %1, country: %2")
                 .arg(plan.lastServer ? plan.lastServer->name : QStringLiteral("none"), plan.countryCode));
    // Tested before scheduling: with a limit of 3, counts 0, 1 and 2 may start a cycle and 3 gives
    // up. A successful connection sets the count back to zero in _onConnected.
    if (_failedReconnectCycles >= reconnectBreakerCycles) {
        note(QStringLiteral("Auto-reconnect circuit breaker tripped (%1 consecutive failed cycles) — giving up")
                 .arg(_failedReconnectCycles));
        _errorMessage = VpnErrorTexts::reconnectBreaker();
        return;
    }
    if (!plan.autoReconnect || !plan.lastServer || plan.countryCode.isEmpty())
        return;
    // Set before the delay, not when the cycle starts, so that further disconnect or error events
    // in between do not schedule a second cycle.
    _isAutoReconnecting = true;
    note(afterError ? QStringLiteral("Starting auto-reconnect after error...") : QStringLiteral("Starting auto-reconnect..."));
    const Millis delay = afterError ? _options.timings.reconnectAfterError : _options.timings.reconnectAfterDisconnect;
    QTimer::singleShot(delay, this, [this, plan, afterError] {
        Async::fireAndForget(_runReconnectCycle(QPointer<VpnProvider>(this), plan, afterError));
    });
}

// A coroutine that may outlive the provider: it holds a QPointer, which turns null when the object
// is destroyed, and tests it again after the long wait.
QCoro::Task<> VpnProvider::_runReconnectCycle(QPointer<VpnProvider> self, ReconnectPlan plan, bool afterError)
{
    if (!self)
        co_return;
    const VpnStatus status = self->_connection.status();
    // The delay may have made the cycle needless: a connection may be up or on its way, or the
    // flag may have been cleared.
    if (!self->_isAutoReconnecting || status == VpnStatus::connected || status == VpnStatus::connecting) {
        self->_isAutoReconnecting = false;
        if (!afterError)
            note(QStringLiteral("Auto-reconnect skipped (already connected/connecting or cancelled)"));
        co_return;
    }
    const QList<Server> candidates =
        self->_serverProvider ? self->_serverProvider->filteredServers() : QList<Server>();
    const bool smartSelection =
        self->_settingsProvider ? self->_settingsProvider->smartServerSelectionEnabled() : true;
    AutoReconnectService::ConnectFunction connectFunction = [self](Server server) {
        return _reconnectAttempt(self, std::move(server));
    };
    const QString lastId = plan.lastServer ? plan.lastServer->id : QString();
    const AutoReconnectService::Timings timings = self->_options.timings.reconnect;
    bool succeeded = false;
    bool cycleFailed = false;
    try {
        succeeded = co_await AutoReconnectService::performAutoReconnect(plan.autoReconnect, candidates, connectFunction,
                                                                        plan.countryCode, lastId, smartSelection, timings);
    } catch (const std::exception& error) {
        cycleFailed = true;
        note(QStringLiteral("Auto-reconnect cycle failed: ") + QString::fromUtf8(error.what()));
    }
    if (!self)
        co_return;
    note((afterError ? QStringLiteral("Auto-reconnect after error result: ") : QStringLiteral("Auto-reconnect result: ")) +
         flag(succeeded));
    if (!succeeded || cycleFailed) {
        ++self->_failedReconnectCycles;
        note(QStringLiteral("Consecutive failed reconnect cycles: %1/%2")
                 .arg(self->_failedReconnectCycles)
                 .arg(reconnectBreakerCycles));
    }
    // Cleared last: while the cycle runs, drops from its own attempts must not reach
    // _considerReconnect.
    self->_isAutoReconnecting = false;
}

QCoro::Task<bool> VpnProvider::_reconnectAttempt(QPointer<VpnProvider> self, Server server)
{
    if (!self)
        co_return false;
    self->_userInitiatedDisconnect = false;
    co_await self->connect(std::move(server));
    // The outcome is read from the status once connect has finished; the provider may have gone
    // during that wait, which counts as a failed attempt.
    co_return self && self->_connection.status() == VpnStatus::connected;
}
