#pragma once

#include "base/Timings.h"

#include <QCoroTask>
#include <QString>
#include <exception>
#include <functional>
#include <optional>

class ApiService;
class UserService;

// The account check right before a connect: check-in due, no daily time left for a free
// account on a premium server, the backend's device limit. Answers nothing when the connect
// may go on, else "check_in_required", "time_limit_exceeded", "session_expired" or
// "device_limit_exceeded:" followed by the backend's whole answer as JSON. A check that
// cannot be carried out lets the connect go on; only a rejected session stops it.
class UserPermissionCheck
{
public:
    using Log = std::function<void(const QString& message)>;
    using DeviceId = std::function<QCoro::Task<QString>()>;

    static QCoro::Task<std::optional<QString>> check(UserService& userService, ApiService& apiService,
                                                     std::optional<QString> token, bool isPremiumServer,
                                                     DeviceId deviceId, Log log);

    // _isAuthFailure
    static bool isAuthFailure(const QString& errorText);

private:
    static std::optional<QString> accountStep(UserService& userService, bool isPremiumServer, const Log& log);
    static QCoro::Task<std::optional<QString>> deviceLimitStep(ApiService& apiService, QString token, DeviceId deviceId,
                                                               Log log);
};
