#pragma once

#include <QCoroTask>
#include <QString>
#include <memory>
#include <optional>

struct User;

// What the VPN controller needs of the account store (`UserService`): its start-up, the
// session clock around a signed-in tunnel and the usage it is handed.
class AccountSession
{
public:
    virtual ~AccountSession() = default;

    virtual QCoro::Task<void> initialize() = 0;
    virtual std::shared_ptr<User> currentUser() const = 0;
    virtual bool isTracking() const = 0;
    virtual void restartSession(std::optional<QString> token, bool premiumServer) = 0;
    virtual void stopSession(std::optional<QString> token) = 0;
    virtual void updateDataUsage(qint64 bytesIn, qint64 bytesOut) = 0;
};
