/*
 * Carries out the sign-in and the password-reset request of the sign-in screen, each as a
 * coroutine started by a plain call and reporting back through a notice or a signal. A sign-in
 * that succeeds passes through the tunnel controller, if there is one, before the main screen is
 * requested. The reset dialog has to be reported on opening and on closing, since a reset's answer
 * is matched against the opening count it was sent under.
 */
#include "ui/signin/SignInController.h"

#include "base/Async.h"
#include "ui/state/AuthProviderAccountActions.h"

SignInController::SignInController(QObject* parent) : QObject(parent) {}

void SignInController::setAppState(QuorviaAppState* state)
{
    if (_appState == state)
        return;
    _appState = state;
    emit appStateChanged();
}

void SignInController::setTunnel(PreLoginTunnelController* tunnel)
{
    if (_tunnel == tunnel)
        return;
    _tunnel = tunnel;
    emit appStateChanged();
}

ScreenContext SignInController::_context()
{
    if (_seams.context)
        return _seams.context(this);
    return ScreenContext::forView(this, _appState);
}

std::shared_ptr<AccountActions> SignInController::_account()
{
    if (_seams.account)
        return _seams.account;
    return std::make_shared<AuthProviderAccountActions>(_appState ? _appState->authProvider() : nullptr);
}

void SignInController::signIn(const QString& email, const QString& password)
{
    Async::fireAndForget(_handleLogin(email, password));
}

void SignInController::requestPasswordReset(const QString& email)
{
    Async::fireAndForget(_sendPasswordReset(email));
}

void SignInController::passwordResetDialogOpened()
{
    ++_resetDialog;
    _resetDialogOpen = true;
}

// The count stays as it is, so an answer arriving after the close still shows its notice but
// finishes no dialog.
void SignInController::passwordResetDialogClosed()
{
    _resetDialogOpen = false;
}

// Prefers the account's own error text in the screen's language; the two given texts are the
// fallback.
void SignInController::_showFailure(const ScreenContext& context, const std::shared_ptr<AccountActions>& account,
                                    const QString& english, const QString& chinese)
{
    const std::optional<QString> message = account->errorMessage(context.chinese());
    context.notify(message ? *message : context.pick(english, chinese), NoticeKind::failure);
}

QCoro::Task<> SignInController::_handleLogin(QString email, QString password)
{
    const ScreenContext context = _context();
    const std::shared_ptr<AccountActions> account = _account();
    QPointer<SignInController> self = this;
    bool failed = false;
    try {
        const bool signedIn = co_await account->login(email.trimmed(), password);
        if (!self || !context.isAlive())
            co_return;
        if (!signedIn) {
            _showFailure(context, account, QStringLiteral("Login failed. Please check your credentials and try again."),
                         QStringLiteral("登录失败，请检查您的凭据并重试。"));
            co_return;
        }
        if (_tunnel)
            co_await _tunnel->keepAfterSignIn(QStringLiteral("Login successful - VPN will stay connected"));
        // Checked again, as the tunnel step can wait for seconds.
        if (self && context.isAlive()) {
            context.dismissNotice(); // a refusal of an earlier attempt does not follow into the main screen
            emit mainScreenRequested();
        }
    } catch (const std::exception&) {
        // Only noted here; the notice follows below once the controller and the screen are known
        // to exist. An exception from the tunnel step ends up here too.
        failed = true;
    }
    if (failed && self && context.isAlive())
        _showFailure(context, account, QStringLiteral("Login error, please check your credentials"),
                     QStringLiteral("登录出错，请检查您的信息"));
}

QCoro::Task<> SignInController::_sendPasswordReset(QString email)
{
    const ScreenContext context = _context();
    const std::shared_ptr<AccountActions> account = _account();
    QPointer<SignInController> self = this;
    // A request sent under opening 1 whose dialog is closed and opened again finds 2 on its return
    // and ends silently, leaving the new dialog alone.
    const int dialog = _resetDialog;
    const bool sent = co_await account->forgotPassword(email.trimmed());
    // A dialog opened since is another request's: this answer neither closes it nor speaks over it.
    if (!self || !context.isAlive() || dialog != _resetDialog)
        co_return;
    if (_resetDialogOpen)
        emit passwordResetFinished();
    if (sent)
        context.notify(context.pick(QStringLiteral("Password reset link sent to your email."),
                                    QStringLiteral("密码重置链接已发送到您的邮箱。")),
                       NoticeKind::success);
    else
        _showFailure(context, account, QStringLiteral("Failed to send password reset link."),
                     QStringLiteral("发送密码重置链接失败。"));
}
