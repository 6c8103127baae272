/*
 * Turns a filled-in registration form into an account request and, when it succeeds, a move to the
 * main screen. Consent is checked before anything is sent. After the request, and again after the
 * tunnel step, the coroutine checks that the controller and its screen still exist, since either
 * may go during a wait. The context and the account can be replaced through the seams.
 */
#include "ui/signin/RegisterController.h"

#include "base/Async.h"
#include "ui/state/AuthProviderAccountActions.h"

RegisterController::RegisterController(QObject* parent) : QObject(parent) {}

void RegisterController::setAppState(QuorviaAppState* state)
{
    if (_appState == state)
        return;
    _appState = state;
    emit appStateChanged();
}

void RegisterController::setTunnel(PreLoginTunnelController* tunnel)
{
    if (_tunnel == tunnel)
        return;
    _tunnel = tunnel;
    emit appStateChanged();
}

ScreenContext RegisterController::_context()
{
    if (_seams.context)
        return _seams.context(this);
    return ScreenContext::forView(this, _appState);
}

std::shared_ptr<AccountActions> RegisterController::_account()
{
    if (_seams.account)
        return _seams.account;
    return std::make_shared<AuthProviderAccountActions>(_appState ? _appState->authProvider() : nullptr);
}

void RegisterController::createAccount(const QString& name, const QString& email, const QString& password,
                                       bool agreedToTerms)
{
    Async::fireAndForget(_handleRegister(name, email, password, agreedToTerms));
}

// The arguments are taken by value because the references given to createAccount may be gone once
// the coroutine has suspended.
QCoro::Task<> RegisterController::_handleRegister(QString name, QString email, QString password, bool agreedToTerms)
{
    const ScreenContext context = _context();
    if (!agreedToTerms) {
        context.notify(context.pick(QStringLiteral("Please agree to the Terms of Service and Privacy Policy"),
                                    QStringLiteral("请同意服务条款和隐私政策")),
                       NoticeKind::failure);
        co_return;
    }
    const std::shared_ptr<AccountActions> account = _account();
    QPointer<RegisterController> self = this;
    const bool registered = co_await account->registerUser(name.trimmed(), email.trimmed(), password);
    if (!self || !context.isAlive())
        co_return;
    if (!registered) {
        const std::optional<QString> message = account->errorMessage(context.chinese());
        // The account's own text wins; the fixed one is used when it has none.
        context.notify(message ? *message
                               : context.pick(QStringLiteral("Registration failed. Please try again."),
                                              QStringLiteral("注册失败，请重试。")),
                       NoticeKind::failure);
        co_return;
    }
    // Without a tunnel controller the grace-period step is skipped and the main screen is
    // requested at once.
    if (_tunnel)
        co_await _tunnel->keepAfterSignIn(QStringLiteral("Registration successful - VPN will stay connected"));
    if (self && context.isAlive()) {
        context.dismissNotice(); // a refusal of an earlier attempt does not follow into the main screen
        emit mainScreenRequested();
    }
}
