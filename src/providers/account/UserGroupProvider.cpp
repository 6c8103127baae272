/*
 * Keeps the latest user group answer, usage statistics and error text for QML, and performs the
 * daily check-in. A request first needs a signed-in user and a token from setAuthToken; its answer
 * is stored here, passed on to UserService, which holds the user, and announced with changed. A
 * repeating timer starts the refreshes without waiting for them. Since the provider can be
 * destroyed while a request is under way, the requests hold a QPointer to it and test that before
 * touching members again.
 */
#include "providers/account/UserGroupProvider.h"

#include "base/Async.h"
#include "base/Clock.h"
#include "base/Console.h"
#include "base/LogText.h"
#include "models/User.h"
#include "providers/QmlReply.h"
#include "services/account/UserService.h"
#include "services/backend/ApiService.h"
#include "services/backend/DeviceFingerprint.h"
#include "services/backend/ApiDomainFallback.h"
#include "services/backend/ApiException.h"
#include "services/backend/JsonAnswer.h"

#include <QPointer>
#include <QTimer>
#include <algorithm>
#include <limits>
#include <stdexcept>

namespace {

const QString tag = QStringLiteral("UserGroupProvider");

void say(const QString& message)
{
    Console::log(tag, message);
}

QString failureText(const std::exception& error)
{
    return QString::fromUtf8(error.what());
}

using LogText::flag;

// The answer the backend means by refusing the check-in with 403.
CheckinResponse trialExpiredAnswer()
{
    // The status text must stay equal to the one performDailyCheckin compares with, since that
    // comparison selects the trial message.
    return CheckinResponse{
        .success = false,
        .message = QStringLiteral("Trial expired"),
        .data = CheckinData{.status = QStringLiteral("trial_expired"),
                            .message = QStringLiteral("Your free trial has expired. Please upgrade to continue."),
                            .timeGranted = 0,
                            .dailyTimeRemaining = 0},
    };
}

} // namespace

UserGroupProvider::UserGroupProvider(QObject* parent) : UserGroupProvider(Timings(), parent) {}

UserGroupProvider::UserGroupProvider(Timings timings, QObject* parent)
    : QObject(parent),
      _timings(timings),
      _userService(UserService::instance()),
      _adminBaseUrl(ApiDomainFallback::serviceDomains().value(0) + ApiService::adminPath)
{
    _initializeApiClient();
    _initializeTimers();
}

UserGroupProvider::~UserGroupProvider() = default;

void UserGroupProvider::_initializeApiClient()
{
    _api = std::make_shared<ApiService>();
}

void UserGroupProvider::_initializeTimers()
{
    // The timer first fires after a full interval, so the first group check has to be started by a
    // caller.
    _refreshTimer = new QTimer(this);
    _refreshTimer->setInterval(_timings.refreshInterval);
    connect(_refreshTimer, &QTimer::timeout, this, &UserGroupProvider::_onRefreshTick);
    _refreshTimer->start();
}

void UserGroupProvider::_onRefreshTick()
{
    // The tasks run side by side, and the first two share _errorMessage, so the one that fails
    // last decides its text. A missing token is reported by those two themselves; the time sync
    // needs the token as an argument and is skipped without one.
    Async::fireAndForget(refreshUserGroup());
    Async::fireAndForget(refreshUsageStats());
    if (_token)
        Async::fireAndForget(_userService.syncRemainingTimeToBackend(*_token));
}

void UserGroupProvider::setAuthToken(std::optional<QString> token)
{
    // No request starts and changed is not emitted; the next check or timer tick uses the new
    // token. Answers already stored stay as they are.
    _token = std::move(token);
    say(_token ? QStringLiteral("Auth token set") : QStringLiteral("Auth token cleared"));
}

void UserGroupProvider::dispose()
{
    if (_refreshTimer)
        _refreshTimer->stop();
    // A request under way has its own shared pointer to the client and can still finish. One that
    // starts later finds none and ends with an error text.
    _api.reset();
    disconnect(this, &UserGroupProvider::changed, nullptr, nullptr);
}

// ---- group check ----

QCoro::Task<> UserGroupProvider::checkUserGroup()
{
    if (!_userService.currentUser()) {
        _errorMessage = QStringLiteral("User not authenticated");
        emit changed();
        co_return;
    }
    // The old error is cleared and announced before the request, so listeners do not show it while
    // waiting.
    _errorMessage.reset();
    emit changed();
    if (!_token) {
        _errorMessage = QStringLiteral("Authentication token not found");
        emit changed();
        co_return;
    }
    QPointer<UserGroupProvider> self(this);
    try {
        // The local copy keeps the client alive across the wait, even if dispose() drops _api
        // meanwhile.
        const std::shared_ptr<ApiService> api = _api;
        if (!api)
            throw std::runtime_error("the HTTP client is closed");
        const ApiService::RawAnswer answer = co_await api->checkUserGroup(*_token, _timings.requestTimeout);
        if (!self)
            co_return;
        // Another status is not an exception: it becomes an error text, and the group answer
        // stored before stays in use.
        if (answer.status == 200) {
            const UserGroupResponse response = JsonAnswer::read<UserGroupResponse>(JsonAnswer::decodeObject(answer.body));
            _userGroupResponse = response;
            say("User group: " + response.userGroup + ", needs check-in: " + flag(response.needsCheckin)
                + ", trial expired: " + flag(response.trialExpired)
                + QStringLiteral(", daily time remaining: %1").arg(response.dailyTimeRemaining));
            // changed comes only after this wait, so listeners find the stored answer and the
            // updated user together.
            co_await _userService.updateUserFromGroupResponse(response);
            if (!self)
                co_return;
        } else {
            _errorMessage = QStringLiteral("Failed to check user group: %1").arg(answer.status);
        }
        emit changed();
    } catch (const std::exception& error) {
        // The exception may arrive after the provider is gone, so the pointer is tested here too.
        // A failed transfer, an unreadable body and a closed client all end in this handler.
        if (!self)
            co_return;
        _errorMessage = "Network error: " + failureText(error);
        emit changed();
    }
}

QCoro::Task<> UserGroupProvider::refreshUserGroup()
{
    co_await checkUserGroup();
}

// ---- usage statistics ----

QCoro::Task<> UserGroupProvider::refreshUsageStats()
{
    if (!_userService.currentUser()) {
        _errorMessage = QStringLiteral("User not authenticated");
        emit changed();
        co_return;
    }
    // The error text of an earlier call is left in place, even if this read succeeds; the reset is
    // in checkUserGroup.
    emit changed();
    if (!_token) {
        _errorMessage = QStringLiteral("Authentication token not found");
        emit changed();
        co_return;
    }
    QPointer<UserGroupProvider> self(this);
    try {
        const std::shared_ptr<ApiService> api = _api;
        if (!api)
            throw std::runtime_error("the HTTP client is closed");
        const ApiService::RawAnswer answer = co_await api->getUsageStats(*_token, _timings.usageTimeout);
        if (!self)
            co_return;
        if (answer.status == 200) {
            const UsageStatsResponse stats = JsonAnswer::read<UsageStatsResponse>(JsonAnswer::decodeObject(answer.body));
            // The statistics are stored before the user is updated, so they remain even when that
            // update throws.
            _usageStats = stats;
            co_await _userService.updateUserFromUsageStats(stats);
            if (!self)
                co_return;
        } else {
            _errorMessage = QStringLiteral("Failed to fetch usage stats: %1").arg(answer.status);
        }
        emit changed();
    } catch (const std::exception& error) {
        if (!self)
            co_return;
        _errorMessage = "Network error: " + failureText(error);
        emit changed();
    }
}

// ---- daily check-in ----

std::optional<qint64> UserGroupProvider::_userIdFromToken(const QString& token)
{
    try {
        QString payload = token;
        // A token starting with "v2." must have exactly three parts, and the middle one is the
        // payload: "v2.abc.xyz" gives "abc". Without that prefix the whole token is taken as the
        // payload.
        if (token.startsWith(QLatin1String("v2."))) {
            const QStringList parts = token.split('.');
            if (parts.size() != 3)
                return std::nullopt;
            payload = parts[1];
        }
        // Changes the URL-safe Base64 alphabet to the standard one and pads the length to a
        // multiple of four; 10 characters get two '='.
        payload.replace('-', '+').replace('_', '/');
        while (payload.size() % 4 != 0)
            payload.append('=');
        // With this option a stray character makes the decoding fail; by default Qt would skip it
        // and return wrong bytes.
        const auto decoded = QByteArray::fromBase64Encoding(payload.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded)
            throw std::runtime_error("the token payload is not Base64");
        const std::optional<Json> object = JsonUtil::parse(*decoded);
        if (!object || !object->is_object())
            throw std::runtime_error("the token payload is not a JSON object");
        const Json* id = JsonUtil::find(*object, "user_id");
        if (!id)
            return std::nullopt;
        // The id may be a JSON integer or text: 42 and "42" both give 42, while "x" gives no id.
        if (id->is_number_integer())
            return JsonUtil::parseInteger(*id);
        bool ok = false;
        const qint64 parsed = JsonUtil::textOf(*id).trimmed().toLongLong(&ok);
        return ok ? std::optional<qint64>(parsed) : std::nullopt;
    } catch (const std::exception& error) {
        say("Cannot read a user id from the token: " + failureText(error));
        return std::nullopt;
    }
}

QString UserGroupProvider::_getDeviceIdFallback() const
{
    const std::shared_ptr<User> user = _userService.currentUser();
    // This id names the account, not the machine, so two devices of one user get the same one.
    return "windows_" + (user ? user->id : QStringLiteral("unknown"));
}

QCoro::Task<QString> UserGroupProvider::_getDeviceId()
{
    try {
        const DeviceFingerprint::DeviceInfo info = co_await DeviceFingerprint::collect();
        co_return info.deviceHash;
    } catch (const std::exception& error) {
        // The failure is only logged, so the check-in still goes out, with the fallback id.
        say("Device fingerprint not available: " + failureText(error));
    }
    co_return _getDeviceIdFallback();
}

QCoro::Task<std::optional<CheckinResponse>> UserGroupProvider::performDailyCheckin()
{
    // An empty result means that no usable backend answer was obtained. A refused check-in still
    // returns its response, with the reason inside.
    const std::shared_ptr<User> user = _userService.currentUser();
    if (!user) {
        _errorMessage = QStringLiteral("User not authenticated");
        emit changed();
        co_return std::nullopt;
    }
    emit changed();
    if (!_token) {
        _errorMessage = QStringLiteral("Authentication token not found");
        emit changed();
        co_return std::nullopt;
    }
    QPointer<UserGroupProvider> self(this);
    try {
        bool numeric = false;
        std::optional<qint64> userId = user->id.toLongLong(&numeric);
        // The request needs a numeric id, and 0 counts as none. A user id of "7" is used directly;
        // "abc" or "0" leads to the id in the token.
        if (!numeric || *userId == 0)
            userId = _userIdFromToken(*_token);
        if (!userId || *userId == 0) {
            _errorMessage = QStringLiteral("Invalid user ID. Please log out and log in again.");
            emit changed();
            co_return std::nullopt;
        }
        const QString deviceId = co_await _getDeviceId();
        if (!self)
            co_return std::nullopt;
        // The date is taken after the wait for the device id, so a check-in begun just before
        // midnight carries the day on which it is sent.
        const QString today = Clock::current().now().date().toString(QStringLiteral("yyyy-MM-dd"));
        const Json body{{"user_id", *userId}, {"device_id", JsonUtil::toStd(deviceId)}, {"checkin_date", JsonUtil::toStd(today)}};

        CheckinResponse response;
        // The inner handlers give lost connections and unreadable answers one fixed text; what
        // they do not take goes to the outer handler, which shows the details.
        try {
            const std::shared_ptr<ApiService> api = _api;
            if (!api)
                throw std::runtime_error("the HTTP client is closed");
            const ApiService::RawAnswer answer = co_await api->dailyCheckin(*_token, body, _timings.requestTimeout);
            if (!self)
                co_return std::nullopt;
            // The body of a 403 is not read; the fixed answer takes its place and goes through the
            // same branches below. Other statuses are decoded whatever their number, so a refusal
            // can bring the backend's own message.
            if (answer.status == 403) {
                response = trialExpiredAnswer();
            } else {
                response = JsonAnswer::read<CheckinResponse>(JsonAnswer::decodeObject(answer.body));
            }
        } catch (const ApiException& error) {
            say("Check-in request failed: " + failureText(error));
            if (!self)
                co_return std::nullopt;
            _errorMessage = QStringLiteral("Check-in failed: Network error. Please try again.");
            emit changed();
            co_return std::nullopt;
        } catch (const std::runtime_error& error) {
            // Unreadable answers are told from other runtime errors by this prefix alone, so the
            // wording matters. A closed client does not match and is rethrown to the outer
            // handler.
            if (!QString::fromUtf8(error.what()).startsWith(QLatin1String("FormatException")))
                throw;
            say("Check-in answer unreadable: " + failureText(error));
            if (!self)
                co_return std::nullopt;
            _errorMessage = QStringLiteral("Check-in failed: Network error. Please try again.");
            emit changed();
            co_return std::nullopt;
        }
        say("Check-in answer: " + response.toString());

        if (response.isCheckinSuccessful()) {
            // The check-in result goes into the user first, then the group check reads the
            // resulting state from the backend, so the fresh answer has the last word.
            co_await _userService.updateUserFromCheckin(response);
            if (!self)
                co_return std::nullopt;
            co_await checkUserGroup();
            if (!self)
                co_return std::nullopt;
            emit changed();
        } else if (response.isAlreadyCheckedIn()) {
            _errorMessage = QStringLiteral("Already checked in today");
            co_await checkUserGroup();
            if (!self)
                co_return std::nullopt;
        } else if (response.data && response.data->status == QLatin1String("trial_expired")) {
            _errorMessage = QStringLiteral("Trial expired");
        } else {
            // The backend's explanation is preferred; the general text stands in when it is empty.
            _errorMessage = response.message.isEmpty() ? QStringLiteral("Check-in failed. Please try again.")
                                                       : response.message;
        }
        emit changed();
        co_return response;
    } catch (const std::exception& error) {
        if (!self)
            co_return std::nullopt;
        _errorMessage = "Network error: " + failureText(error);
        emit changed();
        co_return std::nullopt;
    }
}

// ---- tier questions ----

int UserGroupProvider::getRemainingTime() const
{
    const std::shared_ptr<User> user = _userService.currentUser();
    if (!user)
        return 0;
    // Premium users get this fixed amount, whatever they have used or have left.
    if (user->isPremiumUser())
        return 86400;
    if (user->subscriptionPlan.toLower() != QLatin1String("free")) {
        // Besides giving no time, this guards the next line: std::clamp is undefined when its
        // upper bound is below the lower one.
        if (user->dailyTimeLimit < 0)
            return 0;
        // Overuse counts as zero and does not eat into the free time. With a limit of 3600 and 600
        // free, 1000 used gives 2600 + 600 = 3200, and 4000 used gives 0 + 600 = 600.
        const qint64 left = std::clamp<qint64>(user->dailyTimeLimit - user->dailyTimeUsed, 0, user->dailyTimeLimit);
        // The sum is limited in 64 bits first, so the cast to int cannot overflow.
        return int(std::clamp<qint64>(left + user->freeTimeRemaining, 0, std::numeric_limits<int>::max()));
    }
    // On the free plan UserService decides whether free time still counts; the daily limit plays
    // no part.
    if (!_userService.hasFreeTimeRemaining())
        return 0;
    return int(std::clamp<qint64>(user->freeTimeRemaining, 0, std::numeric_limits<int>::max()));
}

std::shared_ptr<User> UserGroupProvider::currentUser() const
{
    return _userService.currentUser();
}

bool UserGroupProvider::isFreeUser() const
{
    const std::shared_ptr<User> user = currentUser();
    // Nobody signed in counts as free, and isPremiumUser answers false in that case.
    return !user || user->isFreeUser();
}

bool UserGroupProvider::isPremiumUser() const
{
    const std::shared_ptr<User> user = currentUser();
    return user && user->isPremiumUser();
}

QString UserGroupProvider::userGroupName() const
{
    // The last group answer goes before the user's own field and is used until another successful
    // check replaces it.
    if (_userGroupResponse)
        return _userGroupResponse->userGroup;
    if (const std::shared_ptr<User> user = currentUser())
        return user->userGroup;
    return QStringLiteral("free");
}

// ---- QML ----

QVariant UserGroupProvider::userGroupResponseValue() const
{
    // An invalid QVariant reaches QML as undefined, so scripts must expect that until a check has
    // succeeded.
    return _userGroupResponse ? QmlReply::fromJson(_userGroupResponse->toJson()) : QVariant();
}

QVariant UserGroupProvider::usageStatsValue() const
{
    return _usageStats ? QmlReply::fromJson(_usageStats->toJson()) : QVariant();
}

QVariant UserGroupProvider::currentUserValue() const
{
    const std::shared_ptr<User> user = currentUser();
    return user ? QmlReply::fromJson(user->toJson()) : QVariant();
}

void UserGroupProvider::checkUserGroup(const QJSValue& done)
{
    // The call without arguments selects the coroutine overload; this one only connects its task
    // with the script callback.
    QmlReply::deliver(this, checkUserGroup(), done);
}

void UserGroupProvider::refreshUserGroup(const QJSValue& done)
{
    QmlReply::deliver(this, refreshUserGroup(), done);
}

void UserGroupProvider::refreshUsageStats(const QJSValue& done)
{
    QmlReply::deliver(this, refreshUsageStats(), done);
}

void UserGroupProvider::performDailyCheckin(const QJSValue& done)
{
    QmlReply::deliver(this, performDailyCheckin(), done, [](const std::optional<CheckinResponse>& response) {
        // A check-in without an answer is delivered as an invalid value; the reason is in the
        // error text.
        return response ? QmlReply::fromJson(response->toJson()) : QVariant();
    });
}
