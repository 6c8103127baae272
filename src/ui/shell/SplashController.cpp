/*
 * Keeps the splash up while the session restore and a minimum wait run side by side, then emits
 * navigateTo. start() launches the coroutine, which takes its durations from _timings and its
 * restore and sign-in checks from _seams, or from the app state's auth provider when no restore is
 * set. After its first co_await it reaches members only through a QPointer, as the controller may
 * be gone by then.
 */
#include "ui/shell/SplashController.h"

#include "base/Async.h"
#include "base/Console.h"
#include "providers/account/AuthProvider.h"
#include "ui/state/QuorviaAppState.h"

namespace {
QCoro::Task<> waitForRestoreOf(QPointer<AuthProvider> auth)
{
    if (!auth)
        co_return;
    auto restoring = auth->init();
    co_await std::move(restoring);
}
} // namespace

SplashController::SplashController(QObject* parent) : QObject(parent) {}

void SplashController::start()
{
    // A call that comes too early leaves _started false, so start() can be called again once an
    // app state is set.
    if (_started || (!_appState && !_seams.waitForRestore))
        return;
    _started = true;
    Async::fireAndForget(_checkAuthAndNavigate());
}

void SplashController::_updateStatus(const QString& text)
{
    _status = text;
    emit statusChanged();
    Console::print(QStringLiteral("SPLASH: ") + text);
}

QCoro::Task<> SplashController::_checkAuthAndNavigate()
{
    QPointer<SplashController> self(this);
    const Timings timings = _timings;
    _updateStatus(QStringLiteral("Starting application..."));
    // A local copy, so the defaults filled in below are not stored in the member.
    Seams seams = _seams;
    if (!seams.waitForRestore) {
        QPointer<AuthProvider> auth(_appState->authProvider()); // the first read starts the restore
        seams.waitForRestore = [auth] { return waitForRestoreOf(auth); };
        seams.isAuthenticated = [auth] { return auth && auth->isAuthenticated(); };
    }

    // The sleep starts before the restore, so the two overlap instead of adding up. With 2000 and
    // 5000 ms, a restore done after 500 ms leaves at 2000, one done after 3000 leaves at 3000, and
    // one that hangs leaves at 5000.
    auto minimum = Async::sleep(timings.minimumWait);
    auto restore = seams.waitForRestore();
    auto bounded = Async::withTimeout(std::move(restore), timings.authBound);
    _updateStatus(QStringLiteral("Verifying session..."));
    const bool restored = co_await std::move(bounded);
    if (!restored && self) {
        self->_updateStatus(QStringLiteral("Auth timed out. Proceeding..."));
        Console::print(QStringLiteral("Auth initialization timed out"));
    }
    co_await std::move(minimum);
    if (!self)
        co_return;
    self->_updateStatus(QStringLiteral("Verification complete."));
    self->_updateStatus(QStringLiteral("Navigating..."));
    const bool signedIn = seams.isAuthenticated();
    emit self->navigateTo(signedIn ? QStringLiteral("MainScreen") : QStringLiteral("LoginScreen"));
}
