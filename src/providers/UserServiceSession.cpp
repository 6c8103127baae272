/*
 * Forwards each call unchanged to the user service in _service, so every answer is the one the
 * service gives at that moment.
 */
#include "providers/UserServiceSession.h"

#include "services/account/UserService.h"

QCoro::Task<void> UserServiceSession::initialize()
{
    // Ends only when the service has finished, and an exception from there reaches whoever awaits
    // this task.
    co_await _service.initialize();
}

std::shared_ptr<User> UserServiceSession::currentUser() const
{
    return _service.currentUser();
}

bool UserServiceSession::isTracking() const
{
    return _service.isTracking();
}

void UserServiceSession::restartSession(std::optional<QString> token, bool premiumServer)
{
    _service.restartSession(std::move(token), premiumServer);
}

void UserServiceSession::stopSession(std::optional<QString> token)
{
    _service.stopSession(std::move(token));
}

void UserServiceSession::updateDataUsage(qint64 bytesIn, qint64 bytesOut)
{
    _service.updateDataUsage(bytesIn, bytesOut);
}
