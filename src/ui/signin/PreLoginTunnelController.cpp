/*
 * Runs the banner through which a VPN tunnel is opened, shown and closed before anyone has signed
 * in. A connect that comes up starts a grace period; when that wait ends the tunnel is
 * disconnected, unless a sign-in has happened or a newer generation number has made the wait
 * stale. After a successful sign-in or registration, keepAfterSignIn voids the wait and gives the
 * log upload a bounded time to re-arm. Coroutines here can outlive the screen, so members are used
 * after a wait only once a QPointer to the controller has been checked.
 */
#include "ui/signin/PreLoginTunnelController.h"

#include "base/Async.h"
#include "base/Console.h"
#include "providers/account/AuthProvider.h"
#include "ui/state/VpnProviderPreLoginTunnel.h"
#include "ui/state/VpnProviderShellControl.h"

namespace {

QCoro::Task<> preLoginReinitialize(QPointer<PreLoginTunnel> tunnel, QString screen, Async::Completer<bool> done)
{
    try {
        if (tunnel)
            co_await tunnel->reinitializeAutoLogUpload();
    } catch (const std::exception& error) {
        Console::log(screen, QStringLiteral("Error reinitializing auto log upload: ") + QString::fromUtf8(error.what()));
    }
    // Reached after a logged error or without a tunnel too, so the waiter is released in both
    // cases and false is left to mean that the time bound ran out.
    done.complete(true);
}

QCoro::Task<> preLoginReinitializeBound(std::shared_ptr<ScreenTimer> timer, Async::Completer<bool> done)
{
    co_await timer->wait(PreLoginTunnelController::reinitializeBound);
    done.complete(false);
}

} // namespace

PreLoginTunnelController::PreLoginTunnelController(QObject* parent) : QObject(parent) {}

PreLoginTunnelController::~PreLoginTunnelController()
{
    // Leaving the screen ends its grace period without disconnecting.
    ++_timerGeneration;
}

void PreLoginTunnelController::setSeams(Seams seams)
{
    _seams = std::move(seams);
    QObject::disconnect(_tunnelChanged);
    if (_seams.tunnel)
        _tunnelChanged = QObject::connect(_seams.tunnel, &PreLoginTunnel::changed, this, &PreLoginTunnelController::changed);
}

void PreLoginTunnelController::setAppState(QuorviaAppState* state)
{
    if (_appState == state)
        return;
    _appState = state;
    emit appStateChanged();
    // bannerState can read its tunnel through the app state, so the banner has to be read again as
    // well.
    emit changed();
}

void PreLoginTunnelController::setScreenName(const QString& name)
{
    if (_screenName == name)
        return;
    _screenName = name;
    emit appStateChanged();
}

ScreenContext PreLoginTunnelController::_context()
{
    if (_seams.context)
        return _seams.context(this);
    return ScreenContext::forView(this, _appState);
}

PreLoginTunnel* PreLoginTunnelController::_tunnel(bool create)
{
    if (_seams.tunnel)
        return _seams.tunnel;
    if (!_ownTunnel && _appState) {
        // Only an action creates the VPN controller: built before a sign-in merely to draw the
        // banner, it would pick its server from the list as it stood before the sign-in. A
        // tree built with another VPN controller (a test's) leaves the banner without a tunnel.
        auto* shell = qobject_cast<VpnProviderShellControl*>(create ? _appState->vpnControl()
                                                                    : _appState->existingVpnControl());
        if (shell) {
            _ownTunnel = std::make_unique<VpnProviderPreLoginTunnel>(shell->provider());
            _tunnelChanged = QObject::connect(_ownTunnel.get(), &PreLoginTunnel::changed, this,
                                              &PreLoginTunnelController::changed);
        }
    }
    return _ownTunnel.get();
}

bool PreLoginTunnelController::_signedIn() const
{
    if (_seams.signedIn)
        return _seams.signedIn();
    return _appState && _appState->authProvider()->isAuthenticated();
}

QString PreLoginTunnelController::bannerState() const
{
    auto* self = const_cast<PreLoginTunnelController*>(this);
    PreLoginTunnel* tunnel = self->_tunnel(false);
    const VpnStatus status = tunnel ? tunnel->status() : VpnStatus::disconnected;
    // The controller's own flag counts too, so the banner shows connecting from the tap on, even
    // while the tunnel still reports disconnected.
    if (_isConnectingVpn || status == VpnStatus::connecting)
        return QStringLiteral("connecting");
    return status == VpnStatus::connected ? QStringLiteral("connected") : QStringLiteral("off");
}

QString PreLoginTunnelController::connectThrewText()
{
    return QStringLiteral("连接失败，请稍后重试");
}

void PreLoginTunnelController::connectTunnel()
{
    Async::fireAndForget(_connectTempVpn());
}

void PreLoginTunnelController::disconnectTunnel()
{
    Async::fireAndForget(_disconnectFromBanner());
}

QCoro::Task<> PreLoginTunnelController::_connectTempVpn()
{
    if (_isConnectingVpn)
        co_return;
    // Set before the first co_await, so a second tap during the attempt returns above.
    _isConnectingVpn = true;
    emit changed();
    const ScreenContext context = _context();
    QPointer<PreLoginTunnelController> self = this;
    QPointer<PreLoginTunnel> tunnel = _tunnel();
    try {
        // Preset so that a missing tunnel is reported as a failed connect. With a tunnel its
        // answer replaces the text, and an empty optional starts the grace period.
        std::optional<QString> error = connectThrewText();
        if (tunnel)
            error = co_await tunnel->connect();
        if (self && context.isAlive()) {
            if (error)
                context.notify(*error, NoticeKind::failure);
            else
                _startTimer(context);
        }
    } catch (const std::exception& error) {
        Console::log(self ? _screenName : QStringLiteral("PreLoginTunnel"),
                     QStringLiteral("✗ Error connecting VPN: ") + QString::fromUtf8(error.what()));
        if (self && context.isAlive())
            context.notify(connectThrewText(), NoticeKind::failure);
    }
    if (self && context.isAlive()) {
        _isConnectingVpn = false;
        emit changed();
    }
}

QCoro::Task<> PreLoginTunnelController::_disconnectFromBanner()
{
    // Voided before the wait, so that a grace period ending meanwhile does not disconnect a second
    // time.
    _cancelTimer();
    QPointer<PreLoginTunnel> tunnel = _tunnel();
    if (tunnel)
        co_await tunnel->disconnect();
}

QCoro::Task<> PreLoginTunnelController::keepAfterSignIn(QString successLine)
{
    _cancelTimer();
    // Copied because the last log line runs after a wait during which this controller may be
    // destroyed.
    const QString screen = _screenName;
    Console::log(screen, successLine);
    const ScreenContext context = _context();
    Async::Completer<bool> done;
    Async::fireAndForget(preLoginReinitialize(_tunnel(), screen, done));
    // Skipped if the reinitialization has already finished, or if the context has no timer, in
    // which case the wait below has no bound.
    if (!done.isCompleted() && context.timer)
        Async::fireAndForget(preLoginReinitializeBound(context.timer, done));
    const std::optional<bool> inTime = co_await done.wait();
    // Running out of the 5000 ms does not cancel the reinitialization; it merely lets the sign-in
    // go on.
    if (!inTime.value_or(false))
        Console::log(screen, QStringLiteral("Auto log upload reinitialization timed out, continuing anyway"));
}

void PreLoginTunnelController::_startTimer(const ScreenContext& context)
{
    // Each start makes earlier waits stale: if one holds 1 and a second connect raises the count
    // to 2, the first wakes, finds 1 != 2 and returns, so the 120000 ms count from the latest
    // connect.
    const int generation = ++_timerGeneration;
    _timerRunning = true;
    Async::fireAndForget(_runTimer(context, generation));
}

void PreLoginTunnelController::_cancelTimer()
{
    // The pending wait is not aborted; it wakes later, sees the new generation and does nothing.
    ++_timerGeneration;
    _timerRunning = false;
}

QCoro::Task<> PreLoginTunnelController::_runTimer(ScreenContext context, int generation)
{
    QPointer<PreLoginTunnelController> self = this;
    if (!context.timer)
        co_return;
    co_await context.timer->wait(gracePeriod);
    // self is tested first, as the generation is a member of a controller that may be gone.
    if (!self || generation != _timerGeneration || !context.isAlive())
        co_return;
    _timerRunning = false;
    if (_signedIn())
        co_return;
    Console::log(_screenName, QStringLiteral("Auto-disconnecting VPN after 2-minute grace period"));
    QPointer<PreLoginTunnel> tunnel = _tunnel();
    if (tunnel)
        co_await tunnel->disconnect();
    if (self)
        emit changed();
}
