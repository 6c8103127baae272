/*
 * Decides whether a connect may start, as a chain of tests that ends at the first refusal. The
 * account rules come first; the backend's device limit is asked about when they pass and a token
 * is at hand. A refusal travels back as a text code, and an empty optional means go on. Nothing is
 * kept between calls: services, token and callbacks are handed in by the caller.
 */
#include "services/tunnel/UserPermissionCheck.h"

#include "base/Json.h"
#include "models/DeviceLimitResponse.h"
#include "models/User.h"
#include "services/account/UserService.h"
#include "services/backend/ApiService.h"

#include <stdexcept>

namespace {
// A "can_connect" that is not a flag is a fault of the answer, handled like a failed call.
class MalformedAnswer : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// Strings lose their JSON quotes, so 3 and "3" both read 3 in the log line; a missing key reads as
// null.
QString numberText(const Json& answer, const char* key)
{
    const Json* value = JsonUtil::find(answer, key);
    if (!value)
        return QStringLiteral("null");
    return value->is_string() ? JsonUtil::toQString(value->get<std::string>()) : JsonUtil::toQString(value->dump());
}

} // namespace

// The error arrives as plain text, so the match is on lower-cased phrases: "HTTP 401 Unauthorized"
// becomes "http 401 unauthorized" and matches. A phrase added here must be lower case itself, or
// it would not be found.
bool UserPermissionCheck::isAuthFailure(const QString& errorText)
{
    const QString lower = errorText.toLower();
    return lower.contains(QLatin1String("401")) || lower.contains(QLatin1String("unauthorized"))
        || lower.contains(QLatin1String("authorization token required"))
        || lower.contains(QLatin1String("invalid or expired token"));
}

// The check-in is tested before the kind of server, so it refuses a free server too. After that
// the daily time counts for a free account on a premium server: 0 seconds left refuses, 1 second
// passes. Without a current user the time is not looked at.
std::optional<QString> UserPermissionCheck::accountStep(UserService& userService, bool isPremiumServer, const Log& log)
{
    if (userService.needsCheckin()) {
        log(QStringLiteral("User needs daily check-in"));
        return QStringLiteral("check_in_required");
    }
    if (!isPremiumServer) {
        log(QStringLiteral("Connecting to free server - no time limit check required"));
        return std::nullopt;
    }
    const std::shared_ptr<User>& user = userService.currentUser();
    if (!user || !user->isFreeUser())
        return std::nullopt;
    const qint64 remaining = userService.getRemainingDailyTime();
    if (remaining <= 0) {
        log(QStringLiteral("Daily time limit exceeded for premium server"));
        return QStringLiteral("time_limit_exceeded");
    }
    log(QStringLiteral("Free user connecting to premium server with %1 seconds remaining").arg(remaining));
    return std::nullopt;
}

QCoro::Task<std::optional<QString>> UserPermissionCheck::deviceLimitStep(ApiService& apiService, QString token,
                                                                         DeviceId deviceId, Log log)
{
    // Awaited outside the try, so a failure to get the id goes to check() and its text is not
    // searched for a 401.
    const QString device = co_await deviceId();
    try {
        const Json answer = co_await apiService.checkDeviceLimit(token, device);
        const Json* status = JsonUtil::find(answer, "statusCode");
        // Must come before the "success" test, which lets an answer without a true "success" pass
        // and would hide the rejected session.
        if (status && status->is_number_integer() && status->get<qint64>() == 401) {
            log(QStringLiteral("Device limit check rejected the session (401) — re-login required"));
            co_return QStringLiteral("session_expired");
        }
        const Json* success = JsonUtil::find(answer, "success");
        if (!success || !success->is_boolean() || !success->get<bool>())
            co_return std::nullopt;
        const Json fields = DeviceLimitResponse::fieldsOf(answer);
        const Json* canConnect = JsonUtil::find(fields, "can_connect");
        if (canConnect && !canConnect->is_boolean())
            throw MalformedAnswer("can_connect is not a bool: " + canConnect->dump());
        // A missing "can_connect" counts as allowed; an explicit false refuses.
        const bool allowed = !canConnect || canConnect->get<bool>();
        if (!allowed) {
            log(QStringLiteral("Device limit exceeded (device_id=%1, current=%2, max=%3)")
                    .arg(device, numberText(fields, "current_devices"), numberText(fields, "max_devices")));
            co_return QStringLiteral("device_limit_exceeded:") + JsonUtil::toQString(answer.dump());
        }
        log(QStringLiteral("Device limit check passed (device_id=%1, can_connect=true)").arg(device));
    } catch (const std::exception& error) {
        const QString text = QString::fromUtf8(error.what());
        if (isAuthFailure(text)) {
            log(QStringLiteral("Device limit check rejected the session (401) — re-login required"));
            co_return QStringLiteral("session_expired");
        }
        log(QStringLiteral("Device limit check failed, allowing connection: %1").arg(text));
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> UserPermissionCheck::check(UserService& userService, ApiService& apiService,
                                                               std::optional<QString> token, bool isPremiumServer,
                                                               DeviceId deviceId, Log log)
{
    try {
        if (std::optional<QString> refused = accountStep(userService, isPremiumServer, log))
            co_return refused;
        if (!token)
            co_return std::nullopt;
        const QString tokenText = *token;
        // Awaited inside the try rather than handed on, so that an exception from the step is
        // caught here.
        co_return co_await deviceLimitStep(apiService, tokenText, deviceId, log);
    } catch (const std::exception& error) {
        log(QStringLiteral("Error checking user permissions: %1").arg(QString::fromUtf8(error.what())));
    }
    co_return std::nullopt;
}
