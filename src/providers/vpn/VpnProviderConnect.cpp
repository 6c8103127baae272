// The VPN controller's connect and disconnect, with their waits, gap and cooldown.
#include "providers/vpn/VpnProvider.h"

#include "base/Async.h"
#include "base/Console.h"
#include "base/LogText.h"
#include "providers/account/AccountSession.h"
#include "providers/account/AutoLogUpload.h"
#include "providers/account/AuthProvider.h"
#include "providers/servers/ServerProvider.h"
#include "providers/SettingsProvider.h"
#include "providers/servers/TcpPing.h"
#include "providers/vpn/VpnErrorTexts.h"
#include "services/tunnel/TunnelFacade.h"
#include "services/tunnel/UsageWatcher.h"

#include <QTimer>
#include <stdexcept>

namespace {

void say(const QString& message)
{
    Console::print(QStringLiteral("VpnProvider: ") + message);
}

void note(const QString& message)
{
    Console::print(QStringLiteral("[VpnProvider] ") + message);
}

using LogText::flag;

QString seconds(Millis duration)
{
    // Fractions survive only where there are some: 1500 ms reads "1.5" and 30000 ms reads "30".
    return QString::number(double(duration.count()) / 1000.0);
}

// A single-shot timer of the owner in place of the one before (stopped and deleted).
QTimer* replaceOneShot(QObject* owner, QTimer*& slot, Millis delay, std::function<void()> fire)
{
    // The slot is a reference to the owner's member, so a restart finds the earlier timer here.
    // Stopping it first keeps a countdown already under way from firing beside the new one.
    if (slot) {
        slot->stop();
        // Deletion is put off to the event loop because the restart may come from inside this
        // timer's own timeout handler, where a direct delete would free the running sender.
        slot->deleteLater();
    }
    slot = new QTimer(owner);
    slot->setSingleShot(true);
    // The owner is also the context object, so the connection goes when the owner is destroyed.
    // That is what lets callers pass callbacks that capture a bare this.
    QObject::connect(slot, &QTimer::timeout, owner, std::move(fire));
    slot->start(delay);
    return slot;
}

} // namespace

// Brings the tunnel up in stages: let a running operation end, drop a duplicate request, sit out
// the cooldown, leave the current server, keep the gap between attempts, then pick a reachable
// server and hand it to _connectThroughFacade. The provider can be destroyed during any co_await,
// so self is tested after each one before a member is touched.
QCoro::Task<> VpnProvider::connect(Server server)
{
    QPointer<VpnProvider> self(this);
    // Only an attempt made outside auto-reconnect resets the count; a reconnect cycle must keep
    // it, or its failures would never add up.
    if (!_isAutoReconnecting)
        _failedReconnectCycles = 0;
    if (_isSignedIn())
        _services.logUpload->onConnectButtonClicked();
    const QString purpose = QStringLiteral("connecting");
    co_await _waitForPendingOperation(purpose);
    if (!self)
        co_return;
    const std::optional<Server>& current = _connection.connectedServer();
    // This check comes after the wait above, so it sees the result of the operation that was
    // running. A second request for the same server id ends here without touching the live tunnel.
    if (_connection.status() == VpnStatus::connected && current && current->id == server.id) {
        say(QStringLiteral("Already connected to %1, ignoring duplicate connect request.").arg(server.name));
        co_return;
    }
    if (_isInCooldown) {
        co_await _waitForCooldown();
        if (!self)
            co_return;
    }
    if (_connection.status() == VpnStatus::connected) {
        const QString oldName = current ? current->name : QString();
        say(QStringLiteral("Switching servers from %1 to %2, disconnecting first...").arg(oldName, server.name));
        // disconnect starts a fresh cooldown, but the cooldown check is already behind us, so a
        // server switch does not wait in _waitForCooldown for the pause it has just caused.
        co_await disconnect();
        if (!self)
            co_return;
    }
    // This connect finishes its own signal only: a later operation that stopped waiting for
    // it has a signal of its own.
    Async::Completer<> operation = _activity.beginOperation();
    co_await _keepConnectGap();
    if (!self)
        co_return;
    // Busy is given one grace period and then looked at again; there is no further retry.
    if (isBusy()) {
        say(QStringLiteral("connect called while busy, waiting for operation to complete..."));
        co_await Async::sleep(_options.timings.busyWait);
        if (!self)
            co_return;
        if (isBusy()) {
            say(QStringLiteral("Still busy after wait, aborting connection attempt."));
            // The signal must be completed on the way out, otherwise the next connect or
            // disconnect would wait for this abandoned attempt until its own limit runs out.
            operation.complete();
            co_return;
        }
    }
    // The result may be another server than the one asked for, so everything from here on uses
    // target and not server.
    std::optional<Server> target = co_await _chooseReachableServer(server);
    if (!self)
        co_return;
    if (!target) {
        say(QStringLiteral("No reachable servers found, aborting."));
        _errorMessage = VpnErrorTexts::noReachableServer();
        _setStatus(VpnStatus::error);
        operation.complete();
        _notify();
        co_return;
    }
    co_await _connectThroughFacade(*target, operation);
    // After a failed attempt _connectThroughFacade has already completed its copy of this signal,
    // so complete runs a second time on that path.
    operation.complete();
}

// Waits for the operation in progress, but only up to pendingOperationWait. It returns in the same
// way whether that operation ended or the time ran out, so callers must check the state again
// themselves. The purpose is taken by value because the text has to outlive the suspension.
QCoro::Task<> VpnProvider::_waitForPendingOperation(QString purpose)
{
    // The completer is copied out of _activity, so the wait stays on this operation even if a
    // later one takes its place there.
    const std::optional<Async::Completer<>> pending = _activity.pendingOperation();
    if (!pending)
        co_return;
    say(QStringLiteral("Waiting for pending VPN operation to complete before %1...").arg(purpose));
    const std::optional<Async::Done> done = co_await pending->wait(_options.timings.pendingOperationWait);
    if (!done)
        say(QStringLiteral("Pending VPN operation did not complete in time, continuing"));
}

QCoro::Task<> VpnProvider::_waitForCooldown()
{
    QPointer<VpnProvider> self(this);
    say(QStringLiteral("In disconnect cooldown, waiting for it to clear..."));
    QElapsedTimer waited;
    waited.start();
    // Polls instead of waiting for the timer, and tests self first on each pass, since the
    // provider may have gone during the sleep.
    while (self && _isInCooldown && waited.elapsed() < _options.timings.cooldownWaitLimit.count())
        co_await Async::sleep(_options.timings.cooldownPoll);
    if (self && _isInCooldown) {
        say(QStringLiteral("Cooldown did not clear in 8s — clearing it and proceeding"));
        // Reached when the limit passed with the flag still set. Clearing it by hand lets the
        // connect go on instead of being held up without end.
        _cancelCooldown();
    }
}

QCoro::Task<> VpnProvider::_keepConnectGap()
{
    QPointer<VpnProvider> self(this);
    if (_lastConnectAttempt) {
        const qint64 sinceLast = _lastConnectAttempt->elapsed();
        const qint64 gap = _options.timings.connectGap.count();
        // Only the rest of the gap is slept: with a gap of 2000 ms and 700 ms since the last
        // attempt, the wait is 1300 ms.
        if (sinceLast < gap) {
            say(QStringLiteral("Connection attempt too soon (%1ms since last attempt), waiting...").arg(sinceLast));
            co_await Async::sleep(Millis(gap - sinceLast));
            if (!self)
                co_return;
        }
    }
    // Restarted after the sleep, so the next gap counts from the moment this attempt went ahead
    // and not from when it was requested. The first attempt finds no timer and passes straight
    // through.
    _lastConnectAttempt.emplace();
    _lastConnectAttempt->start();
}

QCoro::Task<int> VpnProvider::_tcpPing(QString host, int port)
{
    // A ping function given in the options replaces the real measurement, and its result is used
    // as it is. _chooseReachableServer reads a negative value as unreachable.
    if (_options.tcpPing)
        co_return co_await _options.tcpPing(host, port);
    co_return co_await TcpPing::measure(host, port, _options.timings.tcpPingTimeout);
}

QCoro::Task<std::optional<Server>> VpnProvider::_findBestReachableServer(Server failed)
{
    // The search works on its own copy of the list, so a refresh during the pings does not change
    // what it walks through. Without a server provider the list is empty.
    const QList<Server> servers = _serverProvider ? _serverProvider->servers() : QList<Server>();
    QPointer<VpnProvider> self(this);
    ReachableServerSearch::Ping ping = [self](QString host, int port) -> QCoro::Task<int> {
        // The search may still call this after the provider is gone. It must return a task in any
        // case, so it then measures an empty host with zero timeout and leaves the provider's
        // members alone.
        return self ? self->_tcpPing(std::move(host), port) : TcpPing::measure(QString(), 0, Millis(0));
    };
    co_return co_await ReachableServerSearch::findBest(servers, failed.id, std::move(ping));
}

QCoro::Task<std::optional<Server>> VpnProvider::_chooseReachableServer(Server server)
{
    QPointer<VpnProvider> self(this);
    // Starts at a non-negative value so that a server whose ping is skipped passes the
    // reachability test below. The 1 ms logged for it is this start value, not a measurement.
    int milliseconds = 1;
    // Hysteria 2 runs over UDP, so a TCP connect to its port would say nothing about whether it
    // can be reached.
    if (server.isHysteria2()) {
        say(QStringLiteral("Hysteria 2 server — skipping TCP pre-connect ping"));
    } else {
        const QString host = server.host;
        milliseconds = co_await _tcpPing(host, int(server.port));
        if (!self)
            co_return std::nullopt;
    }
    say(QStringLiteral("Pre-connect ping %1:%2 = %3ms").arg(server.host).arg(server.port).arg(milliseconds));
    // Zero counts as reachable; only a negative result starts the search. With 0 or 45 the
    // requested server is returned, with -1 an alternative, or nullopt when none answers.
    if (milliseconds >= 0)
        co_return server;
    say(QStringLiteral("Server unreachable (ping=-1), searching for best alternative..."));
    std::optional<Server> alternative = co_await _findBestReachableServer(server);
    if (alternative)
        say(QStringLiteral("Auto-switching to %1 (%2)").arg(alternative->name, alternative->host));
    co_return alternative;
}

QCoro::Task<> VpnProvider::_connectThroughFacade(Server server, Async::Completer<> operation)
{
    QPointer<VpnProvider> self(this);
    say(QStringLiteral("Starting connection to %1 (isPremium: %2)").arg(server.name, flag(server.isPremium)));
    selectServer(server);
    _errorMessage.reset();
    // Status and server change in one step, so listeners do not see "connecting" paired with the
    // previous server.
    _connection = _connection.copyWith({.status = VpnStatus::connecting, .connectedServer = std::optional<Server>(server)});
    _notify();
    Async::fireAndForget(refreshAdapterConflicts());

    // The settings are read once here, and later changes do not reach this attempt. Without a
    // settings provider, leak protection is on, routing is "global" and the other options are off.
    const SettingsProvider* settings = _settingsProvider.data();
    TunnelFacade::ConnectOptions options{
        .excludedApps = settings ? settings->splitTunnelingApps() : QStringList(),
        .ipv6LeakProtection = settings ? settings->ipv6LeakProtection() : true,
        .duzErozu = settings ? settings->duzErozu() : false,
        .routingMode = settings ? settings->routingMode() : QStringLiteral("global"),
        .splitTunneling = settings ? settings->splitTunneling() : false,
    };
    say(QStringLiteral("Calling UserGroupVpnService.connect (DuzErozu: %1, IPv6Leak: %2, SplitTunnel: %3, "
                       "RoutingMode: %4, ExcludedApps: %5)")
            .arg(flag(options.duzErozu), flag(options.ipv6LeakProtection), flag(options.splitTunneling),
                 options.routingMode)
            .arg(options.excludedApps.size()));
    const bool signedIn = _isSignedIn();
    const Millis limit = signedIn ? _options.timings.signedInConnectTimeout : _options.timings.preLoginConnectTimeout;
    say(QStringLiteral("Using %1-second timeout (%2 VPN)")
            .arg(seconds(limit), signedIn ? QStringLiteral("authenticated") : QStringLiteral("temp pre-login")));

    // C++ does not allow co_await inside a catch handler, and the failure path has to await
    // disconnect. The handler therefore only stores the text, and the work is done after the try
    // block.
    std::optional<QString> failure;
    bool answered = false; // the facade refused, rather than timing out or failing
    try {
        QCoro::Task<bool> facadeConnect = _services.facade->connect(server, options);
        const std::optional<bool> answer = co_await Async::withTimeout(std::move(facadeConnect), limit);
        if (!self)
            co_return;
        // An empty answer means the time ran out, while false means the facade refused. Only a
        // refusal sets answered, because only then is the facade's last error looked up for the
        // message.
        if (!answer)
            throw std::runtime_error(QStringLiteral("Connection timed out after %1 seconds.").arg(seconds(limit)).toStdString());
        if (!*answer) {
            answered = true;
            throw std::runtime_error("UserGroupVpnService.connect returned false.");
        }
        say(QStringLiteral("Connection successful."));
        co_await _awaitStatusDelivery();
        if (!self)
            co_return;
        // Saved only after success, and it is the server really used, so an alternative picked by
        // the ping is what gets remembered.
        _saveSelectedServer(server);
        if (_serverProvider && _isSignedIn()) {
            say(QStringLiteral("Refreshing server list to update connection counts"));
            // The pointer is passed as a parameter because parameters are copied into the
            // coroutine frame. A capture would live in the temporary lambda, which is gone once
            // this statement ends while the refresh may still be suspended.
            Async::fireAndForget([](QPointer<ServerProvider> list) -> QCoro::Task<> {
                try {
                    if (list)
                        co_await list->refreshServers();
                } catch (const std::exception& error) {
                    say(QStringLiteral("Error refreshing servers after connect: ") + QString::fromUtf8(error.what()));
                }
            }(_serverProvider));
        }
    } catch (const std::exception& error) {
        failure = QString::fromUtf8(error.what());
    }
    if (!self || !failure)
        co_return;
    // A failure the tunnel service named (the engine left the system proxy alone, for one) says
    // why in the user's words rather than the facade's.
    const std::optional<QString> named =
        answered ? VpnErrorTexts::forKnownConnectError(_services.facade->lastConnectError(), _services.facade->conflictingAdapters())
                 : std::nullopt;
    _errorMessage = named.value_or(QStringLiteral("Connection failed: ") + *failure);
    say(*_errorMessage);
    _setStatus(VpnStatus::error);
    _notify();
    say(QStringLiteral("Calling disconnect due to connection failure."));
    // disconnect waits for the pending operation, which is this very connect. Without ending and
    // releasing it first, the failure path would wait on itself until pendingOperationWait ran
    // out.
    operation.complete();
    _activity.releaseEnded();
    co_await disconnect();
}

// The facade answered true: the status events it sent are still on their way. Callers read
// the status as soon as connect returns, so a tunnel that came up must show as connected.
QCoro::Task<> VpnProvider::_awaitStatusDelivery()
{
    QPointer<VpnProvider> self(this);
    QElapsedTimer waited;
    waited.start();
    const qint64 bound = _options.timings.statusDeliveryBound.count();
    while (self && _connection.status() == VpnStatus::connecting && waited.elapsed() < bound) {
        const Millis remaining(bound - waited.elapsed());
        // A change signal may concern something other than the status, so the loop checks again
        // and waits only for what is left: with a bound of 2000 ms and 500 ms gone, 1500 ms. When
        // the bound passes, the connect goes on regardless.
        co_await Async::signalWithin(this, remaining, &VpnProvider::changed);
    }
}

// Ends the connection, or joins a disconnect already under way. It returns once the local state is
// torn down; the facade's own disconnect runs on in the background. The failure path of
// _connectThroughFacade comes through here as well.
QCoro::Task<> VpnProvider::disconnect()
{
    QPointer<VpnProvider> self(this);
    _userInitiatedDisconnect = true;
    say(QStringLiteral("User-initiated disconnect, auto-reconnect will be skipped"));
    const QString purpose = QStringLiteral("disconnecting");
    if (_connection.status() == VpnStatus::disconnecting) {
        say(QStringLiteral("Already disconnecting, waiting for completion..."));
        co_await _waitForPendingOperation(purpose);
        // The wait may have timed out, so the status is forced to disconnected for callers that
        // rely on it after this returns.
        if (self && _connection.status() != VpnStatus::disconnected) {
            _setStatus(VpnStatus::disconnected);
            _notify();
        }
        co_return;
    }
    co_await _waitForPendingOperation(purpose);
    if (!self)
        co_return;
    Async::Completer<> operation = _activity.beginOperation();
    try {
        if (_connection.status() == VpnStatus::disconnected)
            say(QStringLiteral("Already disconnected."));
        else
            _tearDownTunnel();
    } catch (...) {
        // Ended before rethrowing, so that an exception does not leave later operations waiting
        // for this one.
        operation.complete();
        throw;
    }
    operation.complete();
}

void VpnProvider::_tearDownTunnel()
{
    // Both statuses are announced within this one call, without waiting for the tunnel. There is
    // no suspension in this method, so no other code on this thread runs between the steps except
    // what the notifications trigger.
    _setStatus(VpnStatus::disconnecting);
    _notify();
    say(QStringLiteral("Starting disconnect..."));
    _setStatus(VpnStatus::disconnected);
    _notify();
    _stopStatsMonitoring();
    if (_tempVpnTimer)
        _tempVpnTimer->stop();
    // Session, usage tracking and the later address lookup belong to an account, so a tunnel
    // opened before sign-in skips them.
    if (_isSignedIn()) {
        _services.account->stopSession(_token());
        _services.usageWatcher->stopTracking();
        _adoptAccountSelection();
        _schedulePostDisconnectIpRefresh();
    }
    // Not awaited, so a slow or failing facade does not hold up the caller. The facade is
    // process-wide and not owned by the controller, so the bare pointer stays valid even if the
    // provider goes first.
    Async::fireAndForget([](TunnelFacade* facade) -> QCoro::Task<> {
        try {
            co_await facade->disconnect();
        } catch (const std::exception& error) {
            say(QStringLiteral("Error during disconnect: ") + QString::fromUtf8(error.what()));
        }
    }(_services.facade));
    _refreshServersAfterDisconnect();
    _startCooldown();
}

void VpnProvider::_refreshServersAfterDisconnect()
{
    if (!_isSignedIn()) {
        note(QStringLiteral("Temp pre-login VPN disconnect — skipping refreshServers/refreshUsageStats"));
        return;
    }
    if (!_serverProvider)
        return;
    Async::fireAndForget([](QPointer<ServerProvider> list, Millis bound) -> QCoro::Task<> {
        try {
            if (!list)
                co_return;
            // The refresh gets a time limit, and both a timeout and an exception end in a log
            // line, since nobody awaits this task.
            QCoro::Task<> refresh = list->refreshServers();
            const bool finished = co_await Async::withTimeout(std::move(refresh), bound);
            if (!finished)
                say(QStringLiteral("Server refresh timed out after disconnect"));
        } catch (const std::exception& error) {
            say(QStringLiteral("Error refreshing servers after disconnect: ") + QString::fromUtf8(error.what()));
        }
    }(_serverProvider, _options.timings.serverRefreshBound));
}

void VpnProvider::_startCooldown()
{
    _isInCooldown = true;
    _notify();
    // A second disconnect during the cooldown replaces the timer, so the full span starts over
    // instead of ending with the first one.
    replaceOneShot(this, _cooldownTimer, _options.timings.cooldown, [this] {
        _isInCooldown = false;
        note(QStringLiteral("Disconnect cooldown completed — reconnect allowed"));
        _notify();
    });
    note(QStringLiteral("Disconnect cooldown started (5 sec) — rapid reconnect blocked"));
}

void VpnProvider::_cancelCooldown()
{
    // The timer is stopped so it cannot fire later and announce the end of a cooldown that was
    // already lifted. It stays in its slot until replaceOneShot disposes of it.
    if (_cooldownTimer)
        _cooldownTimer->stop();
    _isInCooldown = false;
}

void VpnProvider::_schedulePostDisconnectIpRefresh()
{
    replaceOneShot(this, _postDisconnectIpTimer, _options.timings.postDisconnectIpDelay, [this] {
        // A new tunnel may have come up during the delay; the lookup would then return its address
        // and not the user's own.
        if (_connection.status() == VpnStatus::connected)
            return;
        Async::fireAndForget([](QPointer<VpnProvider> self) -> QCoro::Task<> {
            try {
                if (self)
                    co_await self->updatePublicIp();
            } catch (const std::exception& error) {
                say(QStringLiteral("Error updating IP after disconnect: ") + QString::fromUtf8(error.what()));
            }
        }(QPointer<VpnProvider>(this)));
    });
}

QCoro::Task<> VpnProvider::updatePublicIp()
{
    QPointer<VpnProvider> self(this);
    try {
        // The status decides which field is filled: the address seen through the tunnel goes to
        // vpnIpAddress, the one seen without it to publicIpAddress. Errors are logged here and
        // leave both as they were.
        if (_connection.status() == VpnStatus::connected) {
            co_await Async::sleep(_options.timings.connectedIpDelay);
            if (!self)
                co_return;
            const QString address = co_await _services.facade->getPublicIp();
            if (!self)
                co_return;
            // "Unknown" is stored for now, and one later lookup is scheduled that may replace it.
            // With this as the timer's context, the retry is dropped if the provider is destroyed.
            if (address == QLatin1String("Unknown") && _connection.status() == VpnStatus::connected)
                QTimer::singleShot(_options.timings.unknownIpRetry, this,
                                   [this] { Async::fireAndForget(_retryUnknownVpnIp()); });
            Console::print(QStringLiteral("VPN external IP: ") + address);
            _connection = _connection.copyWith({.vpnIpAddress = address});
        } else {
            const QString address = co_await _services.facade->getPublicIp();
            if (!self)
                co_return;
            _connection = _connection.copyWith({.publicIpAddress = address});
        }
        _notify();
    } catch (const std::exception& error) {
        Console::print(QStringLiteral("Error updating IP details: ") + QString::fromUtf8(error.what()));
    }
}

QCoro::Task<> VpnProvider::_retryUnknownVpnIp()
{
    QPointer<VpnProvider> self(this);
    if (_connection.status() != VpnStatus::connected)
        co_return;
    const QString address = co_await _services.facade->getPublicIp();
    // The tunnel may have dropped during the lookup, so the status is tested again. Another
    // "Unknown" changes nothing and schedules no further retry.
    if (!self || _connection.status() != VpnStatus::connected || address == QLatin1String("Unknown"))
        co_return;
    _connection = _connection.copyWith({.vpnIpAddress = address});
    _notify();
}
