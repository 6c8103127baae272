/*
 * Drives a VPN tunnel through a wrapped tunnel service while holding the signed-in account to its
 * limits. A connect first clears any earlier tunnel, then checks the account, starts tracking and
 * bandwidth monitoring, connects, and sets the final speed cap. Status events from the tunnel
 * service set the connected flag and run the timers; the limit handlers act only while that flag
 * is set, and either throttle or start a background disconnect. Connect and disconnect share one
 * pending operation, identified by a rising id, so that a later one can tell whether it still owns
 * the state flags. The user object is shared state too: the throttling handler writes the speed
 * fields that the connect reads afterwards.
 */
#include "services/tunnel/UserGroupVpnService.h"

#include "base/Console.h"
#include "base/LogText.h"
#include "base/NumberText.h"
#include "models/User.h"
#include "services/account/BandwidthManager.h"
#include "services/account/UsageTracker.h"
#include "services/account/UserService.h"
#include "services/tunnel/TunnelService.h"
#include "services/tunnel/VpnService.h"

#include <QPointer>
#include <QTimer>
#include <exception>
#include <limits>

namespace {
void say(const QString& line)
{
    Console::print(line);
}

using LogText::flag;

QString num(qint64 value)
{
    return QString::number(value);
}

using LogText::errorText;

// A server limit (Mbit/s) counts only when it is present and at least 1.
qint64 countingLimit(const std::optional<qint64>& limit)
{
    // Absent, 0 and negative limits all become 0, so callers need only one test, "greater than 0",
    // to know that a limit exists.
    return limit && *limit >= 1 ? *limit : 0;
}

qint64 defaultLimit(const Server& server)
{
    return countingLimit(server.defaultSpeedLimit);
}

// The reduced limit falls back to the default one.
qint64 reducedLimit(const Server& server)
{
    const qint64 reduced = countingLimit(server.reducedSpeedLimit);
    // With reduced absent and default 50 the result is 50; with neither usable it is 0, meaning
    // the server sets no cap.
    return reduced > 0 ? reduced : defaultLimit(server);
}

// For the log only: keeps an absent limit apart from a stored 0, which countingLimit merges.
QString rawLimit(const std::optional<qint64>& limit)
{
    return limit ? num(*limit) : QStringLiteral("null");
}

// Describes the raw field, not the figure after the fall-back: a log entry "reduced=50 Mbps
// (NULL)" means that the 50 came from the default limit. A negative value is labelled ZERO as
// well.
QString limitSource(const std::optional<qint64>& limit)
{
    if (!limit)
        return QStringLiteral("NULL");
    return *limit > 0 ? QStringLiteral("FROM_DB") : QStringLiteral("ZERO");
}

// The tunnel service takes speeds as int; a backend figure beyond that range is capped
// rather than wrapped into a negative (or tiny) speed.
int speedArgument(qint64 kbps)
{
    // For example 3000000000 becomes 2147483647, the largest value of a 32-bit int.
    return int(std::clamp<qint64>(kbps, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}
} // namespace

UserGroupVpnService& UserGroupVpnService::instance()
{
    // Alive until exit, like the services it wraps.
    static UserGroupVpnService* facade = new UserGroupVpnService(
        VpnService::instance(), UserService::instance(), UsageTracker::instance(), BandwidthManager::instance());
    return *facade;
}

UserGroupVpnService::UserGroupVpnService(TunnelService& vpnService, UserService& userService,
                                         UsageTracker& usageTracker, BandwidthManager& bandwidthManager)
    : _vpnService(vpnService),
      _userService(userService),
      _usageTracker(usageTracker),
      _bandwidthManager(bandwidthManager)
{
    // The listeners are held by other services and may be called after this object is gone. The
    // QPointer turns null when the object is destroyed, which makes such a call do nothing.
    QPointer<UserGroupVpnService> self(this);
    _statusSubscription = _vpnService.statusStream().listen([self](const VpnStatus& status) {
        if (self)
            self->_onTunnelStatus(status);
    });
    // The destructor does not take this entry out of the list, so the null check inside is what
    // protects a late call.
    _userService.limitListeners.push_back([self](bool exceeded) {
        if (self)
            self->_handleLimitExceeded(exceeded);
    });
}

UserGroupVpnService::~UserGroupVpnService()
{
    // Uses the reference taken by the constructor, so the tunnel service has to outlive the
    // facade.
    _vpnService.statusStream().cancel(_statusSubscription);
    _stopTimers();
}

// ---------------------------------------------------------------------------------------
// Set-up and pass-throughs

QCoro::Task<void> UserGroupVpnService::initialize()
{
    // Only a failure of the tunnel service is absorbed. An exception from one of the three
    // services below leaves this coroutine, and the listeners further down are then not
    // registered.
    try {
        co_await _vpnService.initialize();
    } catch (...) {
        // The facade still works for what does not need the tunnel service's set-up.
        say("Error initializing VPN service: " + errorText(std::current_exception()));
    }
    co_await _userService.initialize();
    co_await _usageTracker.initialize();
    co_await _bandwidthManager.initialize();

    if (const std::shared_ptr<User> user = _userService.currentUser())
        say("VPN Service: User already logged in: " + user->email);
    else
        say(QStringLiteral("VPN Service: No user logged in yet, waiting for authentication"));

    QPointer<UserGroupVpnService> self(this);
    // Listeners are appended to lists, so a second initialize would add them again and each event
    // would be handled twice. The flag prevents that.
    if (!_usageListenersRegistered) {
        _usageListenersRegistered = true;
        _usageTracker.limitExceededListeners.push_back([self](const QString& reason) {
            if (self)
                self->_handleUsageLimitExceeded(reason);
        });
        _usageTracker.speedThrottledListeners.push_back([self] {
            if (self)
                self->_handleSpeedThrottled();
        });
    }
    // A single slot rather than a list, so assigning it again just replaces it and needs no flag.
    // A connect depends on it: through this callback the initial cap reaches the tunnel service
    // and the user's fields.
    _bandwidthManager.onThrottlingChanged = [self](bool isThrottled, qint64 speedKbps) {
        if (self)
            self->_handleThrottlingChanged(isThrottled, speedKbps);
    };
}

VpnStatus UserGroupVpnService::status() const
{
    // Asks the tunnel service directly, so the answer does not depend on the facade's own flags,
    // which change only with status events and operations.
    return _vpnService.status();
}

QCoro::Task<ConnectionStats> UserGroupVpnService::getConnectionStats()
{
    // Hands the service's task straight to the caller; this function is no coroutine itself and
    // adds no step of its own.
    return _vpnService.getConnectionStats();
}

QCoro::Task<QString> UserGroupVpnService::getPublicIp()
{
    return _vpnService.getPublicIp();
}

QCoro::Task<void> UserGroupVpnService::refreshConflictingAdapters()
{
    return _vpnService.refreshConflictingAdapters();
}

QStringList UserGroupVpnService::conflictingAdapters() const
{
    return _vpnService.conflictingAdapters();
}

std::optional<QString> UserGroupVpnService::lastConnectError() const
{
    return _vpnService.lastConnectError();
}

QCoro::Task<void> UserGroupVpnService::reportTunnelUnusable(QString detail)
{
    // The reason code is fixed here; callers supply only the detail text.
    return _vpnService.reportTunnelUnusable(QStringLiteral("tunnel_no_traffic"), std::move(detail));
}

void UserGroupVpnService::_onTunnelStatus(VpnStatus status)
{
    // The status is passed on before the flags change, so a listener that is called synchronously
    // still reads the previous flags.
    _statusController.add(status);
    if (status == VpnStatus::connected) {
        // The one place where the flag becomes true. A successful return from the tunnel service's
        // connect does not set it, so the limit handlers stay idle until this event arrives.
        _isConnected = true;
        _isConnecting = false;
        _startTimers();
    } else {
        // Any status other than connected ends the limit checks, including a drop that nobody
        // asked for through disconnect().
        _isConnected = false;
        _isConnecting = status == VpnStatus::connecting;
        _stopTimers();
    }
}

// ---------------------------------------------------------------------------------------
// Serialisation of connect and disconnect

UserGroupVpnService::Operation UserGroupVpnService::_beginOperation()
{
    // The stored copy and the one returned must share one signal: waiters take theirs from
    // _pendingOperation while the operation completes its own. Storing the new one also ends the
    // previous operation's ownership, since its id no longer matches.
    Operation operation{Async::Completer<>(), ++_lastOperationId};
    _pendingOperation = operation;
    return operation;
}

bool UserGroupVpnService::_isCurrentOperation(const Operation& operation) const
{
    // Ids are compared because _pendingOperation may have been replaced during an await. With
    // operation 4 timed out and 5 begun, 4 gets false here and must leave the flags alone.
    return _pendingOperation && _pendingOperation->id == operation.id;
}

QCoro::Task<> UserGroupVpnService::_waitForPendingOperation(Millis bound)
{
    if (!hasPendingOperation())
        co_return;
    // Copied before the await, because _pendingOperation may be replaced or reset while this
    // coroutine is suspended.
    const Async::Completer<> pending = _pendingOperation->completion;
    const std::optional<Async::Done> done = co_await pending.wait(bound);
    if (done) {
        say(QStringLiteral("UserGroupVpnService: Pending operation completed."));
        co_return;
    }
    say("UserGroupVpnService: Timeout waiting for pending operation: the operation did not finish within "
        + num(bound.count()) + " ms");
    // _isConnected is left as it is: the tunnel may still be up, and a connect that follows must
    // see that in order to disconnect first.
    _isDisconnecting = false;
    _isConnecting = false;
    // Frees whoever else waits on the abandoned operation; it completes nothing when it ends.
    Async::Completer<> abandoned = pending;
    abandoned.complete();
}

QCoro::Task<bool> UserGroupVpnService::_joinRunningDisconnect()
{
    say(QStringLiteral("UserGroupVpnService: Already disconnecting, waiting..."));
    if (hasPendingOperation()) {
        Async::Completer<> running = _pendingOperation->completion;
        // An empty result means that the bound ran out, not that the disconnect failed.
        const std::optional<Async::Done> done = co_await running.wait(_timings.runningDisconnectWait);
        if (!done) {
            say(QStringLiteral("UserGroupVpnService: Timeout waiting for pending disconnect, forcing reset"));
            _isDisconnecting = false;
            _isConnecting = false;
            // Unlike the time-out in _waitForPendingOperation, this one also drops the connected
            // flag, so a following connect does not start yet another disconnect on its account.
            _isConnected = false;
            running.complete();
        }
    }
    _isDisconnecting = false;
    // Tells the caller only that the wait is over: true comes back after a time-out too, and
    // whatever result the running disconnect had.
    co_return true;
}

// ---------------------------------------------------------------------------------------
// Connect

QCoro::Task<bool> UserGroupVpnService::connect(Server server, ConnectOptions options)
{
    say("UserGroupVpnService: connect called with splitTunneling=" + flag(options.splitTunneling)
        + ", routingMode=" + options.routingMode + ".");
    if (hasPendingOperation()) {
        say(QStringLiteral("UserGroupVpnService: Waiting for pending operation to complete..."));
        co_await _waitForPendingOperation(_timings.pendingOperationWait);
    }
    // Passed by reference to _runConnect, which may swap in a new operation. The ownership check
    // and the completion at the end then apply to whichever one is current for this connect.
    Operation operation = _beginOperation();

    bool result = false;
    // An exception becomes a plain false, so the completion below is still reached and waiters
    // need not sit out their time-out.
    try {
        // Started apart from the await: GCC 12 may destroy temporaries of an await twice.
        QCoro::Task<bool> running = _runConnect(std::move(server), std::move(options), operation);
        result = co_await std::move(running);
    } catch (...) {
        say("UserGroupVpnService: Error during connect: " + errorText(std::current_exception()));
        result = false;
    }
    // An operation abandoned on time-out leaves the state to the one that took over.
    if (_isCurrentOperation(operation))
        _isConnecting = false;
    say("UserGroupVpnService: connect returning " + flag(result));
    // Completed after the flag is reset, so that a waiter resumes with the state already settled.
    operation.completion.complete();
    co_return result;
}

QCoro::Task<bool> UserGroupVpnService::_runConnect(Server server, ConnectOptions options, Operation& operation)
{
    if (_isConnected || _isConnecting || _isDisconnecting) {
        say(QStringLiteral("UserGroupVpnService: Already connected/connecting/disconnecting, disconnecting first."));
        // disconnect() waits for the pending operation, which at this point is this very connect.
        // Unless it is completed and removed first, the connect would wait for itself until the
        // bound of 10 s by default ran out.
        _isConnecting = false;
        operation.completion.complete();
        _pendingOperation.reset();
        co_await disconnect();
        co_await Async::sleep(_timings.reconnectPause);
        say(QStringLiteral("UserGroupVpnService: Disconnect completed, proceeding with new connection."));
        // The disconnect registered an operation of its own, so the connect needs a new one.
        // Assigning through the reference gives it to connect() as well.
        operation = _beginOperation();
    }

    _isConnecting = true;
    say(QStringLiteral("UserGroupVpnService: Checking user limits."));
    // Held for the whole connect: the signed-in user may be replaced while it awaits.
    const std::shared_ptr<User> user = _userService.currentUser();
    // A refusal comes before the tunnel service is called. Without a signed-in user there is no
    // account to check, and the connect goes ahead.
    if (user && !_admitsConnect(*user, server)) {
        _stopAccountTracking();
        co_return false;
    }

    // Must be set before _startAccountPolicy: the throttling handler it triggers works out the cap
    // from _currentServer.
    _currentServer = server;
    if (!user)
        say(QStringLiteral("UserGroupVpnService: No user logged in (temp pre-login VPN) — skipping usage tracking "
                           "and bandwidth monitoring"));
    else
        _startAccountPolicy(user, server);

    say("UserGroupVpnService: Calling VpnService.connect (DuzErozu: " + flag(options.duzErozu) + ", IPv6Leak: "
        + flag(options.ipv6LeakProtection) + ", SplitTunnel: " + flag(options.splitTunneling)
        + ", RoutingMode: " + options.routingMode + ").");
    // Read only after _startAccountPolicy, whose callback may have changed the throttle fields.
    // For a throttled premium user and a reduced limit of 10 Mbit/s it stores 10000, which becomes
    // userSpeedKbps here. Without a user, userThrottled is true and the speed is 0.
    const bool isPremium = user && user->isPremiumUser();
    const bool quotaThrottled = user && user->speedThrottled;
    const bool userThrottled = quotaThrottled || !isPremium;
    const qint64 userSpeedKbps = user ? user->throttledSpeedKbps : 0;
    say("UserGroupVpnService: userThrottled=" + flag(userThrottled) + " (isPremium=" + flag(isPremium)
        + ", quotaThrottled=" + flag(quotaThrottled) + ")");
    say("UserGroupVpnService: userSpeedKbps=" + num(userSpeedKbps) + " (from backend speed_limit)");

    options.userSpeedKbps = speedArgument(userSpeedKbps);
    options.userThrottled = userThrottled;
    QCoro::Task<bool> tunnelConnect = _vpnService.connect(server, std::move(options));
    const bool connected = co_await std::move(tunnelConnect);

    // The speed is set once more now that the tunnel exists; the earlier call came before it did.
    if (connected) {
        if (user)
            _applySpeedAfterConnect(*user, server, isPremium, quotaThrottled);
    } else {
        say(QStringLiteral("UserGroupVpnService: VpnService.connect returned false. Stopping session."));
        _stopAccountTracking();
    }
    co_return connected;
}

bool UserGroupVpnService::_admitsConnect(const User& user, const Server& server) const
{
    say("UserGroupVpnService: User group: " + user.userGroup);
    say("UserGroupVpnService: Daily time limit: " + num(user.dailyTimeLimit) + " seconds");
    say("UserGroupVpnService: Free time remaining: " + num(user.freeTimeRemaining) + " seconds");
    // Servers that are not premium are open to each account, and premium accounts skip the time
    // checks.
    if (!server.isPremium || user.isPremiumUser())
        return true;
    // Refuses only when both figures are below one second. With 0 remaining but a daily limit of
    // 3600 the account passes this test, and the check of the time used decides.
    if (user.freeTimeRemaining < 1 && user.dailyTimeLimit < 1) {
        say(QStringLiteral("UserGroupVpnService: No premium time available. User needs to check in first."));
        return false;
    }
    if (_userService.isDailyTimeLimitExceeded()) {
        say(QStringLiteral("UserGroupVpnService: Daily premium time limit exceeded, connection aborted."));
        return false;
    }
    return true;
}

void UserGroupVpnService::_stopAccountTracking()
{
    _userService.stopSession();
    _usageTracker.stopTracking();
}

void UserGroupVpnService::_startAccountPolicy(const std::shared_ptr<User>& user, const Server& server)
{
    say(QStringLiteral("UserGroupVpnService: Starting session and usage tracking."));
    say(QStringLiteral("UserGroupVpnService: ===== SERVER SPEED LIMITS FROM DB ====="));
    say("UserGroupVpnService: Server name: " + server.name + ", isPremium: " + flag(server.isPremium));
    say("UserGroupVpnService: defaultSpeedLimit (raw from DB): " + rawLimit(server.defaultSpeedLimit));
    say("UserGroupVpnService: reducedSpeedLimit (raw from DB): " + rawLimit(server.reducedSpeedLimit));
    say(QStringLiteral("UserGroupVpnService: ========================================"));

    _usageTracker.startTracking();

    const qint64 defaultMbps = defaultLimit(server);
    const qint64 reducedMbps = reducedLimit(server);
    say(QStringLiteral("UserGroupVpnService: Starting bandwidth monitoring with server limits"));
    say("UserGroupVpnService: Server " + server.name + ": FINAL default=" + num(defaultMbps) + " Mbps ("
        + limitSource(server.defaultSpeedLimit) + "), reduced=" + num(reducedMbps) + " Mbps ("
        + limitSource(server.reducedSpeedLimit) + ")");
    // A limit of 0 stands for "none set". The reduced figure already includes the fall-back to the
    // default.
    _bandwidthManager.startMonitoringWithServerLimits(user, defaultMbps, reducedMbps);

    const bool isPremium = user->isPremiumUser();
    // Only a premium account that is not throttled starts without a cap; free accounts are capped
    // from the start.
    if (!user->speedThrottled && isPremium)
        return;
    // In kbit/s, so server limits are multiplied by 1000. Premium: reduced 20 gives 20000; with no
    // server limit the account's own speed counts, or else 10000. Free: the server's limits are
    // ignored, and the account's speed or 5000 applies.
    qint64 cap = 0;
    if (isPremium)
        cap = reducedMbps > 0 ? reducedMbps * 1000 : (user->throttledSpeedKbps > 0 ? user->throttledSpeedKbps : 10000);
    else
        cap = user->throttledSpeedKbps > 0 ? user->throttledSpeedKbps : 5000;
    say("UserGroupVpnService: Initial throttle: " + num(cap) + " kbps (serverReduced=" + num(reducedMbps)
        + " Mbps, isPremium=" + flag(isPremium) + ")");
    // Reaches _handleThrottlingChanged, which sets the tunnel service's throttle before the
    // tunnel exists and writes the account's throttle fields that the connect reads next.
    _bandwidthManager.applyThrottlingWithSpeed(*user, cap);
}

void UserGroupVpnService::_applySpeedAfterConnect(const User& user, const Server& server, bool isPremium,
                                                  bool quotaThrottled)
{
    const qint64 accountKbps = user.throttledSpeedKbps;
    // Only the reduced limit counts here, without the fall-back to the default one.
    const qint64 serverReducedKbps = countingLimit(server.reducedSpeedLimit) * 1000;
    // Stays 0 for a premium account that is not throttled, which switches throttling off below. A
    // throttled one with only a default limit of 50 gets the account's figure, which the
    // throttling handler set to 50000 from that default during the connect. A free account without
    // a speed gets 5000.
    qint64 finalKbps = 0;
    if (!isPremium)
        finalKbps = accountKbps > 0 ? accountKbps : 5000;
    else if (quotaThrottled)
        finalKbps = serverReducedKbps > 0 ? serverReducedKbps : accountKbps;

    say(QStringLiteral("UserGroupVpnService: ===== APPLYING SPEED LIMIT AFTER CONNECT ====="));
    say("UserGroupVpnService: defaultSpeedLimit (raw from DB): " + rawLimit(server.defaultSpeedLimit));
    say("UserGroupVpnService: reducedSpeedLimit (raw from DB): " + rawLimit(server.reducedSpeedLimit));
    say("UserGroupVpnService: FINAL SPEED: " + num(finalKbps) + " Kbps (" + num(finalKbps / 1000) + " Mbps)");
    say("UserGroupVpnService: isPremium=" + flag(isPremium) + ", quotaThrottled=" + flag(quotaThrottled)
        + ", userThrottleKbps=" + num(accountKbps) + ", serverReducedKbps=" + num(serverReducedKbps / 1000) + " Mbps");
    say(QStringLiteral("UserGroupVpnService: ================================================"));
    say("UserGroupVpnService: >>> CALLING _vpnService.setThrottling(" + flag(finalKbps > 0) + ", " + num(finalKbps)
        + ") <<<");
    _vpnService.setThrottling(finalKbps > 0, speedArgument(finalKbps));
    say(QStringLiteral("UserGroupVpnService: >>> setThrottling call completed <<<"));
}

// ---------------------------------------------------------------------------------------
// Disconnect

QCoro::Task<bool> UserGroupVpnService::disconnect()
{
    // A second disconnect joins the one running instead of tearing down twice.
    if (_isDisconnecting)
        co_return co_await _joinRunningDisconnect();
    if (hasPendingOperation()) {
        say(QStringLiteral("UserGroupVpnService: Waiting for pending operation before disconnecting..."));
        // Another disconnect may have started during this await, so the flag is tested again
        // afterwards.
        co_await _waitForPendingOperation(_timings.pendingOperationWait);
        if (_isDisconnecting)
            co_return co_await _joinRunningDisconnect();
    }

    // No await lies between the last test of the flag and this line, so on one thread two
    // disconnects cannot both get past it.
    _isDisconnecting = true;
    say(QStringLiteral("UserGroupVpnService: Starting disconnect..."));
    Operation operation = _beginOperation();
    bool result = false;
    try {
        // Session, trackers and timers stop before the tunnel does, so that no limit tick fires
        // while the teardown is awaited.
        _userService.stopSession();
        _usageTracker.stopTracking();
        _bandwidthManager.stopMonitoring();
        _stopTimers();
        result = co_await _vpnService.disconnect();
        say("UserGroupVpnService: Disconnect completed with result: " + flag(result));
    } catch (...) {
        say("UserGroupVpnService: Error during disconnect: " + errorText(std::current_exception()));
        // A failed teardown resets the flags below just like a successful one, so the facade can
        // be used again; the caller learns of the failure from the result alone.
        result = false;
    }
    if (_isCurrentOperation(operation)) {
        _isDisconnecting = false;
        _isConnected = false;
        _isConnecting = false;
        // Releases the latch set by _startLimitDisconnect, so a limit reached in the next
        // connection can end that one too.
        _isLimitDisconnecting = false;
        _currentServer.reset();
    }
    // Comes after the reset, so a connect waiting on this signal finds the flags cleared and does
    // not disconnect again.
    operation.completion.complete();
    co_return result;
}

// Drops the bool result, giving the plain task that is started without anyone awaiting it.
QCoro::Task<> UserGroupVpnService::_disconnectInBackground()
{
    co_await disconnect();
}

// ---------------------------------------------------------------------------------------
// Limits while the tunnel is up

void UserGroupVpnService::_startTimers()
{
    // The connected status can arrive more than once; stopping first keeps a single pair of
    // timers.
    _stopTimers();
    // Checked only when the connected status arrives: a user who signs in while the tunnel is
    // already up gets no timers until the next such event.
    if (!_userService.currentUser()) {
        say(QStringLiteral("UserGroupVpnService: No user logged in (temp pre-login VPN) — skipping all timers"));
        return;
    }
    _limitCheckTimer = new QTimer(this);
    QObject::connect(_limitCheckTimer, &QTimer::timeout, this, [this] {
        // Qt does not support exceptions leaving a slot into the event loop, so they end here and
        // the timer keeps running.
        try {
            _checkLimits();
        } catch (...) {
            say("Error in limit check timer: " + errorText(std::current_exception()));
        }
    });
    _limitCheckTimer->start(_timings.limitCheckInterval);

    _rewardTimer = new QTimer(this);
    QObject::connect(_rewardTimer, &QTimer::timeout, this, [this] {
        try {
            _updateZunoEarnings();
        } catch (...) {
            say("Error in ZUNO earning timer: " + errorText(std::current_exception()));
        }
    });
    _rewardTimer->start(_timings.rewardInterval);
    say(QStringLiteral("User group timers started"));
}

void UserGroupVpnService::_stopTimers()
{
    // Pointers to the members, so that the members themselves become null; timersRunning() relies
    // on that. Deletion is deferred because this can run inside a timer's own timeout:
    // _checkLimits may start a disconnect, which stops the timers while that signal is still being
    // delivered.
    for (QTimer** timer : {&_limitCheckTimer, &_rewardTimer}) {
        if (*timer) {
            (*timer)->stop();
            (*timer)->deleteLater();
            *timer = nullptr;
        }
    }
}

bool UserGroupVpnService::_currentServerIsPremium() const
{
    // With no current server, as after a completed disconnect, the answer is false and the time
    // limits have no effect.
    return _currentServer && _currentServer->isPremium;
}

bool UserGroupVpnService::_disableAutoDisconnect()
{
    // Read anew on each call. Only the exact value "1" counts; "true" or an unset variable leaves
    // automatic disconnects on.
    return qgetenv("QV_DISABLE_AUTO_DISCONNECT") == "1";
}

void UserGroupVpnService::_startLimitDisconnect(const QString& logLine)
{
    // The timer and both listeners can report the same limit; only the first report starts a
    // disconnect.
    if (_isDisconnecting || _isLimitDisconnecting)
        return;
    say(logLine);
    // Needed besides _isDisconnecting, which disconnect() sets only after waiting for a pending
    // operation. During that wait this flag alone holds back a second start.
    _isLimitDisconnecting = true;
    Async::fireAndForget(_disconnectInBackground());
}

void UserGroupVpnService::_checkLimits()
{
    if (!_isConnected)
        return;
    try {
        const std::shared_ptr<User> user = _userService.currentUser();
        if (!user) {
            say(QStringLiteral("Cannot check limits: No current user"));
            return;
        }
        if (user->isPremiumUser())
            return;
        // The daily time counts on premium servers only. While it is exceeded there, the monthly
        // limit is not looked at in the same tick.
        if (_currentServerIsPremium() && _userService.isDailyTimeLimitExceeded()) {
            if (_disableAutoDisconnect())
                say(QStringLiteral("Daily time limit exceeded during connection, but auto-disconnect is disabled"));
            else
                _startLimitDisconnect(QStringLiteral("Daily time limit exceeded during connection, disconnecting"));
        } else if (_userService.isMonthlyDataLimitExceeded() && !user->speedThrottled) {
            say(QStringLiteral("Monthly data limit exceeded, enabling throttling"));
            // Set before throttling, so that the next tick sees it and does not apply the same
            // throttle every 10 s.
            user->speedThrottled = true;
            _applyThrottling();
        }
    } catch (...) {
        say("Error checking limits: " + errorText(std::current_exception()));
    }
}

void UserGroupVpnService::_handleLimitExceeded(bool exceeded)
{
    // A report that the limit no longer applies is ignored: nothing reconnects a tunnel that was
    // ended earlier.
    if (!exceeded || !_isConnected || !_currentServerIsPremium())
        return;
    if (_disableAutoDisconnect())
        say(QStringLiteral("Limit exceeded callback received, but auto-disconnect is disabled"));
    else
        _startLimitDisconnect(QStringLiteral("Limit exceeded callback received, disconnecting"));
}

void UserGroupVpnService::_handleUsageLimitExceeded(const QString& reason)
{
    if (!_isConnected)
        return;
    // Used-up data slows the tunnel on any server, while the other reasons end it, and only on a
    // premium server.
    if (reason == QLatin1String("monthly_data")) {
        _handleSpeedThrottled();
        return;
    }
    if (!_currentServerIsPremium())
        return;
    if (_disableAutoDisconnect())
        say("Usage limit exceeded (" + reason + ") received, but auto-disconnect is disabled");
    else
        _startLimitDisconnect("Usage limit exceeded (" + reason + ") received, disconnecting");
}

void UserGroupVpnService::_handleSpeedThrottled()
{
    if (!_isConnected)
        return;
    say(QStringLiteral("Speed throttled callback received, applying throttling"));
    _applyThrottling();
}

void UserGroupVpnService::_applyThrottling()
{
    const std::shared_ptr<User> user = _userService.currentUser();
    if (!_isConnected || !user)
        return;
    // The account's speed or 5000 is the starting point, and a server limit replaces it for
    // premium accounts only. Reduced absent and default 30 gives 30000 for premium; a free account
    // with 3000 keeps 3000.
    qint64 speed = user->throttledSpeedKbps > 0 ? user->throttledSpeedKbps : 5000;
    const bool isPremium = user->isPremiumUser();
    if (isPremium) {
        const qint64 reducedMbps = _currentServer ? reducedLimit(*_currentServer) : 0;
        if (reducedMbps > 0)
            speed = reducedMbps * 1000;
    }
    say("Applying speed throttling: isPremium=" + flag(isPremium) + ", final=" + num(speed) + " Kbps");
    // Written before the manager is called, because its callback works the speed out again from
    // this field. For a premium account with no server limit and no speed of its own, the callback
    // then finds 5000 instead of using its own 2000.
    user->throttledSpeedKbps = speed;
    _bandwidthManager.applyThrottlingWithSpeed(*user, speed);
    // Set directly as well, so the tunnel service gets this speed without depending on the
    // manager's callback.
    _vpnService.setThrottling(true, speedArgument(speed));
}

void UserGroupVpnService::_handleThrottlingChanged(bool isThrottled, qint64 /*speedKbps: worked out here*/)
{
    const std::shared_ptr<User> user = _userService.currentUser();
    const bool isPremium = user && user->isPremiumUser();
    const qint64 reducedMbps = _currentServer ? reducedLimit(*_currentServer) : 0;
    qint64 speed = 0;
    // Free accounts get a flat cap whatever the server's limits are, so this case has to come
    // before the one for the reduced limit.
    if (isThrottled && !isPremium) {
        const qint64 accountKbps = user ? user->throttledSpeedKbps : 0;
        speed = accountKbps > 0 ? accountKbps : 5000;
        say("Throttling set to REDUCED: free user flat cap " + num(speed) + " Kbps");
    } else if (!isThrottled) {
        const qint64 defaultMbps = _currentServer ? defaultLimit(*_currentServer) : 0;
        // Lifting the throttle returns to the server's normal cap: default 100 gives 100000, and
        // no default gives 0, which means uncapped.
        speed = defaultMbps * 1000;
        say("Throttling set to DEFAULT: Using server default speed " + num(defaultMbps) + " Mbps (" + num(speed)
            + " Kbps)");
    } else if (reducedMbps > 0) {
        speed = reducedMbps * 1000;
        say("Throttling set to REDUCED: Using server reduced speed " + num(reducedMbps) + " Mbps (" + num(speed)
            + " Kbps)");
    } else {
        speed = user && user->throttledSpeedKbps > 0 ? user->throttledSpeedKbps : 2000;
        say("Throttling set to REDUCED (no server cap): Using account fallback " + num(speed) + " Kbps");
    }
    if (user) {
        // Written back to the shared user object, where _runConnect and _applySpeedAfterConnect
        // pick the values up.
        user->speedThrottled = isThrottled;
        user->throttledSpeedKbps = speed;
    }
    if (isThrottled)
        say("NOTIFICATION: Your connection has been throttled to " + num(reducedMbps)
            + " Mbps due to reaching your monthly data limit.");
    // The switch follows the speed, not isThrottled: after a throttle is lifted on a server with a
    // default of 100, the call is still (true, 100000).
    _vpnService.setThrottling(speed > 0, speedArgument(speed));
}

// The session clock of the account service is the one accrual of the reward balance (the
// rate counted per hour, one 360th every 10 s); a second one here would pay it twice over.
// This tick only reports where the balance stands.
void UserGroupVpnService::_updateZunoEarnings()
{
    if (!_isConnected)
        return;
    // Fetched on each tick, since the user may sign out while the tunnel and this timer go on.
    const std::shared_ptr<User> user = _userService.currentUser();
    if (!user) {
        say(QStringLiteral("Cannot update ZUNO: No current user"));
        return;
    }
    say("ZUNO balance: " + NumberText::shortestDecimal(user->zunoBalance) + " (rate "
        + NumberText::shortestDecimal(user->zunoRate) + ", accrued by the session clock)");
}
