/*
 * Passes each account call on to the AuthProvider, held through a QPointer that turns null when
 * the provider is destroyed. Each method tests that pointer first and, without a provider, answers
 * with false, nothing or an empty value, so callers need no check of their own. The sign-in and
 * registration controllers make one of these per action when no replacement account was given to
 * them.
 */
#include "ui/state/AuthProviderAccountActions.h"

#include "models/User.h"
#include "providers/account/AuthProvider.h"

AuthProviderAccountActions::AuthProviderAccountActions(AuthProvider* auth) : _auth(auth) {}

QCoro::Task<bool> AuthProviderAccountActions::login(QString email, QString password)
{
    if (!_auth)
        co_return false;
    // The strings belong to this coroutine, so they can be moved on.
    co_return co_await _auth->login(std::move(email), std::move(password));
}

QCoro::Task<bool> AuthProviderAccountActions::registerUser(QString name, QString email, QString password)
{
    if (!_auth)
        co_return false;
    co_return co_await _auth->registerUser(std::move(name), std::move(email), std::move(password));
}

QCoro::Task<bool> AuthProviderAccountActions::forgotPassword(QString email)
{
    if (!_auth)
        co_return false;
    co_return co_await _auth->forgotPassword(std::move(email));
}

QCoro::Task<bool> AuthProviderAccountActions::changePassword(QString currentPassword, QString newPassword)
{
    if (!_auth)
        co_return false;
    co_return co_await _auth->changePassword(std::move(currentPassword), std::move(newPassword));
}

QCoro::Task<> AuthProviderAccountActions::logout()
{
    if (_auth)
        co_await _auth->logout();
}

QCoro::Task<QList<UserDevice>> AuthProviderAccountActions::getUserDevices()
{
    if (!_auth)
        co_return QList<UserDevice>();
    co_return co_await _auth->getUserDevices();
}

QCoro::Task<AccountActions::RemoveDeviceResult> AuthProviderAccountActions::removeDevice(QString deviceId)
{
    // A default result has success false and no message.
    if (!_auth)
        co_return RemoveDeviceResult{};
    // The provider has a result type of its own, so its two fields are copied into the interface's
    // one and screens need not know AuthProvider.
    const AuthProvider::RemoveDeviceResult result = co_await _auth->removeDevice(std::move(deviceId));
    co_return RemoveDeviceResult{result.message, result.success};
}

QCoro::Task<> AuthProviderAccountActions::updateUser(std::shared_ptr<User> user)
{
    if (_auth)
        co_await _auth->updateUser(std::move(user));
}

QCoro::Task<> AuthProviderAccountActions::refreshUser()
{
    if (_auth)
        co_await _auth->refreshUser();
}

QCoro::Task<> AuthProviderAccountActions::refreshUserData()
{
    if (_auth)
        co_await _auth->refreshUserData();
}

std::shared_ptr<User> AuthProviderAccountActions::user() const
{
    return _auth ? _auth->user() : nullptr;
}

std::optional<QString> AuthProviderAccountActions::token() const
{
    return _auth ? _auth->token() : std::nullopt;
}

bool AuthProviderAccountActions::isAuthenticated() const
{
    return _auth && _auth->isAuthenticated();
}

std::optional<QString> AuthProviderAccountActions::errorMessage(bool chinese) const
{
    // An absent or empty error text yields no value, which makes the sign-in and registration
    // screens use their fixed fallback text; otherwise the text comes from errorMessageIn for the
    // asked language.
    if (!_auth || !_auth->errorMessage() || _auth->errorMessage()->isEmpty())
        return std::nullopt;
    return _auth->errorMessageIn(chinese);
}
