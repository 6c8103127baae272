/*
 * Passes each account call of the VPN controller straight on to the account store. Nothing is kept
 * or checked here, so tracking state, the current user and the data usage figures live in
 * UserService alone; the tokens are moved along, not copied.
 */
#include "providers/account/UserServiceAccountSession.h"

#include "services/account/UserService.h"

QCoro::Task<void> UserServiceAccountSession::initialize()
{
    co_await _service.initialize();
}

std::shared_ptr<User> UserServiceAccountSession::currentUser() const
{
    return _service.currentUser();
}

bool UserServiceAccountSession::isTracking() const
{
    return _service.isTracking();
}

void UserServiceAccountSession::restartSession(std::optional<QString> token, bool premiumServer)
{
    _service.restartSession(std::move(token), premiumServer);
}

void UserServiceAccountSession::stopSession(std::optional<QString> token)
{
    _service.stopSession(std::move(token));
}

void UserServiceAccountSession::updateDataUsage(qint64 bytesIn, qint64 bytesOut)
{
    _service.updateDataUsage(bytesIn, bytesOut);
}
