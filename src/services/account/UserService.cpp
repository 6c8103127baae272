/*
 * Holds the signed-in account as one shared User, mirrors it to PreferenceStore, and changes it
 * from the session timer, from byte counts and from backend answers. initialize() has to come
 * first for anything to be stored, because it sets the preferences pointer that loading and saving
 * use. While a session runs, ticks charge time on premium servers, and at intervals they also
 * check limits, credit rewards and save. Byte counts raise the monthly total and are handed to
 * UsageReporter, which reads the user, the token and the connection mark back through callbacks.
 */
#include "services/account/UserService.h"

#include "base/Async.h"
#include "base/Clock.h"
#include "base/Console.h"
#include "base/LogText.h"
#include "models/CheckinResponse.h"
#include "models/UsageStatsResponse.h"
#include "models/User.h"
#include "models/UserGroupResponse.h"
#include "services/backend/ApiService.h"
#include "services/backend/GFWResistantHttpClient.h"
#include "services/backend/VLESSObfuscationEnhancer.h"
#include "storage/PreferenceStore.h"
#include "logging/StartupLog.h"

#include <QTimer>
#include <algorithm>
#include <exception>

namespace {
const QString keyCurrentUser = QStringLiteral("current_user");
const QString keyFreeTimeRemaining = QStringLiteral("free_time_remaining");
const QString keyFreeTimeGrantedAt = QStringLiteral("free_time_granted_at");
const QString keyLastCheckinDate = QStringLiteral("last_checkin_date");
const QString keyLastResetDate = QStringLiteral("last_reset_date");
const QString keyPreviousUserId = QStringLiteral("previous_user_id");

void say(const QString& line)
{
    Console::print(line);
}

using LogText::flag;

QString num(qint64 value)
{
    return QString::number(value);
}

QString timeText(const std::optional<DateTime>& time)
{
    return time ? time->toIsoString() : QStringLiteral("null");
}

DateTime now()
{
    return Clock::current().now();
}

// Compares calendar dates, not elapsed time: 23:59 and 00:01 are two minutes apart but fall on
// different days.
bool sameCalendarDay(const DateTime& a, const DateTime& b)
{
    return a.date() == b.date();
}

// Midnight gives the same value at whatever hour of the day it is asked for, so _checkDailyReset
// can compare it directly with the stored one.
DateTime todayMidnight()
{
    const QDate today = now().date();
    return DateTime::local(today.year(), today.month(), today.day());
}

using LogText::errorText;

// A preference write that could not reach the disk.
class PreferenceWriteError : public std::runtime_error
{
public:
    explicit PreferenceWriteError(const QString& key)
        : std::runtime_error(("could not write the preference \"" + key + "\"").toStdString())
    {
    }
};

// Turns a failed write into an exception, so that _saveUserData stops at the first key that fails
// and logs it in one place.
void check(bool written, const QString& key)
{
    if (!written)
        throw PreferenceWriteError(key);
}

// A checked read of an integer member of a backend answer: nothing when absent, an error
// when it holds another kind.
std::optional<qint64> integerMember(const Json& answer, const char* key)
{
    const auto read = JsonUtil::readInteger(answer, key);
    if (read.wrongKind())
        throw std::runtime_error(std::string("\"") + key + "\" is not an integer");
    return read.optional();
}

// A member that cannot be read as a boolean counts as false, so only an explicit true passes.
bool isTrue(const Json& object, const char* key)
{
    const auto read = JsonUtil::readBoolean(object, key);
    return read.ok() && read.value;
}
} // namespace

UserService* UserService::_instance = nullptr;

UserService& UserService::instance()
{
    if (!_instance)
        _instance = new UserService();
    return *_instance;
}

// The reporter is made in the initializer list, before the constructor body runs.
// _makeUsageReporter may therefore only store callbacks that capture this; it must not read
// members that might not be constructed yet.
UserService::UserService() : _usageReporter(_makeUsageReporter())
{
    setTimings(_timings);
}

UsageReporter* UserService::_makeUsageReporter()
{
    UsageReporter::Account account;
    // The callbacks read the members when they are called, so the reporter sees a changed user or
    // token without being told. Returning the shared pointer lets it keep the user alive while it
    // works.
    account.currentUser = [this] { return _currentUser; };
    account.authToken = [this] { return _authToken; };
    account.canPerformSync = [this] { return canPerformSync(); };
    // Nothing means that no connection is marked. Otherwise the result falls as time passes and is
    // zero or negative once the grace period is over: after 2000 ms it is connectionGraceMs -
    // 2000.
    account.graceRemainingMs = [this]() -> std::optional<qint64> {
        const std::optional<qint64> elapsed = getTimeSinceConnectionEstablished();
        if (!elapsed)
            return std::nullopt;
        return connectionGraceMs - *elapsed;
    };
    account.userThrottled = [this] {
        Async::fireAndForget(_saveUserData());
        _notifyListeners();
    };
    return new UsageReporter(std::move(account), this);
}

void UserService::setTimings(Timings timings)
{
    _timings = timings;
    // The reporter has its own timings type, so the fields are copied one by one; a field added
    // there keeps its default unless it is copied here too. The session tick is not passed on:
    // startSession reads it when it starts the timer, so a running session keeps its old interval.
    UsageReporter::Timings reports;
    reports.usageSyncBase = timings.usageSyncBase;
    reports.usageSyncJitterStep = timings.usageSyncJitterStep;
    reports.reportDelayBase = timings.reportDelayBase;
    reports.reportDelaySpread = timings.reportDelaySpread;
    reports.interChunkDelayBase = timings.interChunkDelayBase;
    reports.interChunkDelaySpread = timings.interChunkDelaySpread;
    reports.retryDelayBase = timings.retryDelayBase;
    reports.retryDelaySpread = timings.retryDelaySpread;
    reports.reportTimeout = timings.reportTimeout;
    _usageReporter->setTimings(reports);
}

void UserService::setRandomSource(RandomSource source)
{
    _usageReporter->setRandomSource(std::move(source));
}

// ---------------------------------------------------------------------------------------
// Account store

QCoro::Task<> UserService::initialize()
{
    try {
        // Both calls below dereference this pointer. The user must be loaded before the daily
        // reset, or the reset would find no user whose dailyTimeUsed it could clear.
        _preferences = &PreferenceStore::instance();
        _loadUserData();
        _checkDailyReset();
        // Awaited after the account is loaded, so a failure here is logged but leaves the loaded
        // user in place.
        co_await GFWResistantHttpClient::instance().initialize();
        VLESSObfuscationEnhancer::instance();
        say(QStringLiteral("[UserService] GFW-resistant features initialized"));
    } catch (...) {
        say("Error initializing UserService: " + errorText(std::current_exception()));
    }
}

void UserService::_loadUserData()
{
    try {
        const std::optional<QString> stored = _preferences->getString(keyCurrentUser);
        if (!stored)
            return;
        const std::optional<Json> object = JsonUtil::parse(stored->toUtf8());
        if (!object || !object->is_object())
            throw std::runtime_error("the stored user is not a JSON object");
        QString readError;
        std::optional<User> user = User::fromJson(*object, &readError);
        if (!user)
            throw std::runtime_error(readError.toStdString());
        // The user becomes current before the separate time keys are read. An exception further
        // down therefore costs only the remaining values, not the sign-in.
        _currentUser = std::make_shared<User>(std::move(*user));
        User& current = *_currentUser;
        say("Loaded user: " + current.name + ", Group: " + current.userGroup);

        if (current.isPremiumUser()) {
            say(QStringLiteral("Premium user - skipping time tracking"));
            // Clears the time fields in memory only; the stored free-time keys are left as they
            // are.
            current.freeTimeRemaining = 0;
            current.freeTimeGrantedAt.reset();
            return;
        }

        const std::optional<qint64> remaining = _preferences->getInt(keyFreeTimeRemaining);
        const std::optional<qint64> grantedAt = _preferences->getInt(keyFreeTimeGrantedAt);
        const std::optional<QString> checkin = _preferences->getString(keyLastCheckinDate);

        if (grantedAt && *grantedAt > 0) {
            current.freeTimeGrantedAt = DateTime::fromMillisecondsSinceEpoch(*grantedAt);
            say("Loaded free time granted at: " + current.freeTimeGrantedAt->toIsoString());
        }

        if (remaining && *remaining > 0) {
            const qint64 r = *remaining;
            const qint64 clamped = _clampFreeUserSeconds(current, r);
            // Without a grant time there is no age to test, so the clamped balance is accepted as
            // it stands. With one, the balance must also be within its lifetime.
            if (!current.freeTimeGrantedAt) {
                current.freeTimeRemaining = clamped;
                if (clamped != r)
                    say("Loaded free time remaining clamped: " + num(r) + " -> " + num(clamped)
                        + " seconds (no grant timestamp)");
                else
                    say("Loaded free time remaining: " + num(r) + " seconds (no grant timestamp)");
            } else {
                const qint64 elapsed = current.freeTimeGrantedAt->millisecondsTo(now());
                // The limit is inclusive. A clock that was set back makes elapsed negative, which
                // also counts as within the lifetime.
                if (elapsed <= freeTimeLifetimeMs) {
                    current.freeTimeRemaining = clamped;
                    if (clamped != r)
                        say("Loaded free time remaining clamped: " + num(r) + " -> " + num(clamped) + " seconds");
                    else
                        say("Loaded free time remaining: " + num(r) + " seconds");
                } else {
                    // The division drops the fraction: 91800000 ms is 25.5 hours and is logged as
                    // 25.
                    say("Free time expired (granted " + num(elapsed / 3600000) + " hours ago). Clearing.");
                    current.freeTimeRemaining = 0;
                    current.freeTimeGrantedAt.reset();
                    // Removes the stored balance and grant time as well, so the next load does not
                    // find the same expired grant in those keys.
                    Async::fireAndForget(_clearFreeTime());
                }
            }
        }

        if (checkin) {
            if (const auto parsed = DateTime::parseIso(*checkin)) {
                current.lastCheckinDate = *parsed;
                say("Loaded last checkin date: " + *checkin);
            } else {
                say("Error parsing checkin date: not an ISO-8601 date-time");
            }
        }
    } catch (...) {
        say("Error loading user data: " + errorText(std::current_exception()));
    }
}

void UserService::_checkDailyReset()
{
    const DateTime today = todayMidnight();
    if (const std::optional<QString> stored = _preferences->getString(keyLastResetDate)) {
        // A date that cannot be read would otherwise block the reset for good: it is taken
        // as absent and written anew below.
        if (const auto lastReset = DateTime::parseIso(*stored)) {
            // Both sides are midnights. A start at 18:00 on the day of the last reset compares
            // equal and returns, while one on the next day is greater and resets. A stored day in
            // the future also returns.
            if (today <= *lastReset)
                return;
        } else {
            say(QStringLiteral("[UserService] Unreadable last_reset_date, resetting daily usage"));
        }
    } else if (_preferences->contains(keyLastResetDate)) {
        // Reached when the key exists but did not yield a string. The reset goes ahead and
        // overwrites it.
        say(QStringLiteral("[UserService] Unreadable last_reset_date, resetting daily usage"));
    }
    if (_currentUser) {
        _currentUser->dailyTimeUsed = 0;
        Async::fireAndForget(_saveUserData());
    }
    // Written even when no user is loaded, so the day counts as reset either way.
    _preferences->setString(keyLastResetDate, today.toIsoString());
    say(QStringLiteral("Daily usage reset"));
}

// There is no co_await in the body, and a QCoro::Task starts running when it is called. The writes
// are therefore done by the time the call returns, even where the task is passed to fireAndForget.
// Adding a suspension point would change that for the callers.
QCoro::Task<> UserService::_saveUserData()
{
    if (!_currentUser || !_preferences)
        co_return;
    // Kept alive for the duration of the save even if another user becomes current.
    const std::shared_ptr<User> user = _currentUser;
    try {
        // The whole user goes first, then the separate time keys for users who are not premium. If
        // a write fails, the later ones are skipped and the earlier ones stay.
        check(_preferences->setString(keyCurrentUser, JsonUtil::toQString(JsonUtil::dump(user->toJson()))),
              keyCurrentUser);
        if (user->isPremiumUser()) {
            say(QStringLiteral("Saved user data (premium user - no time tracking)"));
            co_return;
        }
        check(_preferences->setInt(keyFreeTimeRemaining, user->freeTimeRemaining), keyFreeTimeRemaining);
        // An empty date or grant time does not remove its key here; an older stored value stays
        // until _clearFreeTime or setCurrentUser removes it.
        if (user->lastCheckinDate)
            check(_preferences->setString(keyLastCheckinDate, user->lastCheckinDate->toIsoString()),
                  keyLastCheckinDate);
        if (user->freeTimeGrantedAt)
            check(_preferences->setInt(keyFreeTimeGrantedAt, user->freeTimeGrantedAt->millisecondsSinceEpoch()),
                  keyFreeTimeGrantedAt);
        say("Saved user data: freeTime=" + num(user->freeTimeRemaining) + ", grantedAt="
            + timeText(user->freeTimeGrantedAt) + ", checkinDate=" + timeText(user->lastCheckinDate));
    } catch (...) {
        say("Error saving user data: " + errorText(std::current_exception()));
    }
}

// Leaves the last check-in date stored, so a user whose time has expired still counts as having
// checked in that day.
QCoro::Task<> UserService::_clearFreeTime()
{
    if (!_preferences)
        co_return;
    _preferences->remove(keyFreeTimeRemaining);
    _preferences->remove(keyFreeTimeGrantedAt);
    say(QStringLiteral("[UserService] Free time cleared"));
}

// For a free user -5 becomes 0 and anything above freeUserSecondsCap becomes the cap. Other groups
// get the value back unchanged, negative ones included.
qint64 UserService::_clampFreeUserSeconds(const User& user, qint64 seconds) const
{
    if (!user.isFreeUser())
        return seconds;
    return std::clamp<qint64>(seconds, 0, freeUserSecondsCap);
}

QCoro::Task<> UserService::setCurrentUser(std::shared_ptr<User> user)
{
    // A null user is ignored, so the current user stays; this method cannot be used to sign out.
    if (!user)
        co_return;
    const std::optional<QString> previousId =
        _preferences ? _preferences->getString(keyPreviousUserId) : std::nullopt;
    // The same id takes the stored times over those in the passed user, and a different id drops
    // them so that one account's balance does not reach the next. With no stored id neither
    // happens. previousId can only be set when _preferences is, so both branches may dereference
    // it. This has to come before the save below, which overwrites the stored times.
    if (previousId && *previousId == user->id) {
        say("[UserService] Same user logging back in. Preserving time data. User ID: " + user->id);
        _restoreTimeData(*user);
    } else if (previousId) {
        say("[UserService] Different user detected. Clearing time data. Previous: " + *previousId
            + ", New: " + user->id);
        _preferences->remove(keyFreeTimeRemaining);
        _preferences->remove(keyFreeTimeGrantedAt);
        _preferences->remove(keyLastCheckinDate);
    }
    // Must stay above the move, because user is empty after it.
    if (_preferences)
        _preferences->setString(keyPreviousUserId, user->id);
    _currentUser = std::move(user);
    co_await _saveUserData();
}

// Needs _preferences to be set. The age of the grant is not tested here; hasFreeTimeRemaining does
// that when asked. Keys that are missing leave the user's own values in place.
void UserService::_restoreTimeData(User& user)
{
    if (const auto remaining = _preferences->getInt(keyFreeTimeRemaining))
        user.freeTimeRemaining = _clampFreeUserSeconds(user, *remaining);
    if (const auto grantedAt = _preferences->getInt(keyFreeTimeGrantedAt); grantedAt && *grantedAt > 0)
        user.freeTimeGrantedAt = DateTime::fromMillisecondsSinceEpoch(*grantedAt);
    if (const auto checkin = _preferences->getString(keyLastCheckinDate)) {
        if (const auto parsed = DateTime::parseIso(*checkin))
            user.lastCheckinDate = *parsed;
        else
            say("Error parsing checkin date: not an ISO-8601 date-time");
    }
    say("[UserService] Restored time data: freeTime=" + num(user.freeTimeRemaining)
        + ", checkinDate=" + timeText(user.lastCheckinDate));
}

bool UserService::isDailyTimeLimitExceeded() const
{
    if (!_currentUser || _currentUser->isPremiumUser())
        return false;
    const User& u = *_currentUser;
    // Free time extends the daily limit: with a limit of 3600 and 600 seconds of free time, 4199
    // used is still within it and 4200 is not. A limit of 0 means that there is no daily
    // allowance, and the free time alone decides.
    if (u.dailyTimeLimit != 0)
        return u.dailyTimeUsed >= u.dailyTimeLimit + u.freeTimeRemaining;
    return u.freeTimeRemaining < 1;
}

bool UserService::isMonthlyDataLimitExceeded() const
{
    if (!_currentUser || _currentUser->isPremiumUser())
        return false;
    // Reaching the limit already counts as exceeding it.
    return _currentUser->monthlyDataUsed >= _currentUser->monthlyDataLimit;
}

qint64 UserService::getRemainingDailyTime() const
{
    if (!_currentUser)
        return 0;
    const User& u = *_currentUser;
    if (u.isPremiumUser())
        return 86400;
    // Uses the same sum as isDailyTimeLimitExceeded: limit 3600, free time 600 and 4000 used leave
    // 200. Overuse gives 0, not a negative number.
    if (u.dailyTimeLimit != 0)
        return std::max<qint64>(0, u.dailyTimeLimit + u.freeTimeRemaining - u.dailyTimeUsed);
    return std::max<qint64>(0, u.freeTimeRemaining);
}

bool UserService::needsCheckin() const
{
    if (!_currentUser || !_currentUser->isFreeUser())
        return false;
    // A free user who has no recorded check-in needs one; otherwise the need returns when the
    // local date changes, not 24 hours later.
    if (!_currentUser->lastCheckinDate)
        return true;
    return !sameCalendarDay(*_currentUser->lastCheckinDate, now());
}

bool UserService::hasCheckedInToday() const
{
    if (!_currentUser || !_currentUser->lastCheckinDate)
        return false;
    return sameCalendarDay(*_currentUser->lastCheckinDate, now());
}

// Not a const query: a grant found to be older than its lifetime is cleared in memory and in the
// preferences. A balance without a grant time gives false here, although loading keeps such a
// balance.
bool UserService::hasFreeTimeRemaining()
{
    if (!_currentUser || !_currentUser->isFreeUser() || _currentUser->freeTimeRemaining <= 0
        || !_currentUser->freeTimeGrantedAt)
        return false;
    if (_currentUser->freeTimeGrantedAt->millisecondsTo(now()) <= freeTimeLifetimeMs)
        return true;
    _currentUser->freeTimeRemaining = 0;
    _currentUser->freeTimeGrantedAt.reset();
    Async::fireAndForget(_clearFreeTime());
    return false;
}

// ---------------------------------------------------------------------------------------
// Session clock and reward accrual

void UserService::startSession(std::optional<QString> token, bool premiumServer)
{
    // Without a token the session still starts, and a token stored earlier stays in use for
    // reports.
    if (!token) {
        say(QStringLiteral("[UserService] ⚠️ WARNING: No auth token provided to startSession"));
    } else {
        _authToken = std::move(token);
        say(QStringLiteral("[UserService] Auth token stored for usage sync"));
    }

    // A second start keeps the running timer and the seconds counted so far; only the server flag,
    // which decides whether ticks are charged, can change.
    if (_isTracking) {
        if (_isPremiumServer != premiumServer) {
            say("[UserService] Session already running - updating premium server flag from " + flag(_isPremiumServer)
                + " to " + flag(premiumServer));
            _isPremiumServer = premiumServer;
        }
        return;
    }

    _sessionSeconds = 0;
    _isTracking = true;
    _isPremiumServer = premiumServer;
    say("[UserService] Session started - Premium server: " + flag(premiumServer) + ", User: "
        + (_currentUser ? _currentUser->userGroup : QStringLiteral("null")) + ", FreeTime: "
        + (_currentUser ? num(_currentUser->freeTimeRemaining) : QStringLiteral("null")));
    // Created and connected once and then reused, so that a new session does not charge two
    // seconds per tick.
    if (!_sessionTimer) {
        _sessionTimer = new QTimer(this);
        connect(_sessionTimer, &QTimer::timeout, this, &UserService::_onSessionTick);
    }
    _sessionTimer->setInterval(_timings.sessionTick);
    _sessionTimer->start();
    say(QStringLiteral("[UserService] Timer started for session tracking"));
}

void UserService::restartSession(std::optional<QString> token, bool premiumServer)
{
    say("[UserService] Restarting session with premium server: " + flag(premiumServer));
    if (_currentUser) {
        Async::fireAndForget(_saveUserData());
        say("[UserService] Saved time before restart: " + num(_currentUser->freeTimeRemaining) + "s remaining");
    }
    // The stop has to come first: startSession on a running session returns early and would not
    // reset the count. Stopping a running session also clears the connection mark, so
    // canPerformSync returns false until markConnectionEstablished is called again.
    stopSession(token);
    startSession(token, premiumServer);
}

void UserService::stopSession(std::optional<QString> token)
{
    // Stored before the forced report below, which reads the token through the authToken callback.
    if (token)
        _authToken = token;

    if (!_isTracking) {
        say(QStringLiteral("[UserService] stopSession called but not tracking"));
        if (_currentUser) {
            Async::fireAndForget(_saveUserData());
            say(QStringLiteral("[UserService] Saved user data even though not tracking"));
        }
        // Usage may still be waiting although no session runs, so a report is forced here too.
        Async::fireAndForget(forceSyncUsage());
        return;
    }

    if (_sessionTimer)
        _sessionTimer->stop();
    _isTracking = false;
    // Remembered before the flag is cleared, because the decision about sending the remaining time
    // comes further down.
    const bool wasPremiumServer = _isPremiumServer;
    _isPremiumServer = false;
    // Cleared before the forced report starts, so the reporter's callbacks then see no established
    // connection.
    _resetConnectionEstablishment();

    if (_currentUser) {
        Async::fireAndForget(_saveUserData());
        say("[UserService] Session stopped after " + num(_sessionSeconds)
            + " seconds. FreeTimeRemaining: " + num(_currentUser->freeTimeRemaining));
        Async::fireAndForget(forceSyncUsage());
        // Sent only for a free user whose session was on a premium server, since that is where
        // free time is deducted. It needs the token given to this call; the stored one does not
        // stand in for it.
        if (wasPremiumServer && _currentUser->isFreeUser() && token) {
            say(QStringLiteral("[UserService] Syncing premium time to backend on disconnect"));
            Async::fireAndForget(syncRemainingTimeToBackend(*token));
        }
    }
    // Reset last because the log line above still prints the count. _onSessionTick also relies on
    // this 0 to notice that a listener ended the session.
    _sessionSeconds = 0;
}

void UserService::_onSessionTick()
{
    _sessionSeconds += 1;
    const qint64 tick = _sessionSeconds;
    // Charged before the tick listeners run, so they see the balance with this second already
    // taken off.
    _chargeTick();

    const auto listeners = tickListeners;
    for (const auto& listener : listeners) {
        if (listener)
            listener(_sessionSeconds);
    }
    // A listener stopped (or restarted) the session: the stop has saved, and this tick must
    // not check limits or credit rewards against the new session's count of 0.
    if (!_isTracking || _sessionSeconds != tick)
        return;

    if (_sessionSeconds % 10 == 0) {
        // A limit listener may stop the session. _updateZunoEarnings tests _isTracking again and
        // then credits nothing.
        _checkLimits();
        _updateZunoEarnings();
        Async::fireAndForget(_saveUserData());
    }
}

void UserService::_chargeTick()
{
    if (!_isPremiumServer || !_currentUser || _currentUser->isPremiumUser()) {
        if (_sessionSeconds % 30 == 0)
            say("[UserService] Session active (no deduction): premium=" + flag(_isPremiumServer) + ", user="
                + (_currentUser ? _currentUser->userGroup : QStringLiteral("null"))
                + ", isPremiumUser=" + flag(_currentUser && _currentUser->isPremiumUser()));
        return;
    }
    User& user = *_currentUser;
    // A free user stops at 0 and nothing more is charged. For other groups the free time is used
    // up first and daily use grows afterwards: from 2 seconds left, ticks give 1, then 0, and the
    // third adds 1 to dailyTimeUsed.
    if (user.freeTimeRemaining < 1 && user.isFreeUser()) {
        if (_sessionSeconds % 30 == 0)
            say(QStringLiteral("[UserService] Free user premium time exhausted; no further time will be deducted"));
    } else if (user.freeTimeRemaining < 1) {
        user.dailyTimeUsed += 1;
        if (_sessionSeconds % 10 == 0)
            say("[UserService] Deducted time on premium server. Daily time used: " + num(user.dailyTimeUsed) + "s");
    } else {
        user.freeTimeRemaining =
            user.isFreeUser() ? _clampFreeUserSeconds(user, user.freeTimeRemaining - 1) : user.freeTimeRemaining - 1;
        if (_sessionSeconds % 10 == 0)
            say("[UserService] Deducted time on premium server. Free time remaining: "
                + num(user.freeTimeRemaining) + "s");
    }
    // Also reached when a free user has nothing left to deduct, so the listeners are told on those
    // ticks too.
    _notifyListeners();
}

void UserService::_checkLimits()
{
    if (!_currentUser || _currentUser->isPremiumUser() || !isDailyTimeLimitExceeded())
        return;
    say(QStringLiteral("Daily time limit exceeded"));
    // Walked over a copy, so a listener may change limitListeners during the call without
    // invalidating the loop.
    const auto listeners = limitListeners;
    for (const auto& listener : listeners) {
        if (listener)
            listener(true);
    }
}

void UserService::_updateZunoEarnings()
{
    if (!_currentUser || !_isTracking)
        return;
    // The first factor turns the rate into a share per minute, the second into the share for ten
    // seconds. A rate of 36 gives 0.6 per minute and 0.1 per call, which adds up to 36 over 360
    // calls, or an hour of one-second ticks. The 10 must match the ten-tick rhythm in
    // _onSessionTick.
    const double increment = (_currentUser->zunoRate / 60.0) * (10.0 / 60.0);
    _currentUser->zunoBalance += increment;
    const auto listeners = rewardListeners;
    for (const auto& listener : listeners) {
        if (listener)
            listener(increment);
    }
    if (_sessionSeconds % 60 == 0)
        Async::fireAndForget(_saveUserData());
}

// ---------------------------------------------------------------------------------------
// Usage reporting

void UserService::updateDataUsage(qint64 bytesIn, qint64 bytesOut)
{
    // Bytes that arrive without a user or a running session are dropped from both the monthly
    // total and the pending reports.
    if (!_currentUser || !_isTracking)
        return;
    const qint64 total = bytesIn + bytesOut;
    say("[UserService] updateDataUsage: adding " + num(total) + " bytes (in=" + num(bytesIn) + ", out="
        + num(bytesOut) + ")");
    _currentUser->monthlyDataUsed += total;
    _usageReporter->addPending(total);
    // The flag makes this run once when the limit is reached; without it each later count would
    // save and notify again.
    if (isMonthlyDataLimitExceeded() && !_currentUser->speedThrottled) {
        _currentUser->speedThrottled = true;
        Async::fireAndForget(_saveUserData());
        _notifyListeners();
    }
    _startUsageSyncTimer();
}

bool UserService::isUsageSyncTimerActive() const
{
    return _usageReporter->isTimerActive();
}

std::optional<Millis> UserService::usageSyncPeriod() const
{
    return _usageReporter->timerPeriod();
}

QCoro::Task<> UserService::forceSyncUsage()
{
    return _usageReporter->forceSync();
}

// ---------------------------------------------------------------------------------------
// Connection-established mark

void UserService::markConnectionEstablished()
{
    // Calling this again moves the mark forward and starts the grace period anew.
    _connectionEstablishedAt = now();
    StartupLog::write("[GFW_GRACE] Connection established at " + _connectionEstablishedAt->toIsoString());
    say("[GFW_GRACE] ✓ VPN connection marked as established. Grace period: " + num(connectionGraceMs) + "ms");
}

void UserService::_resetConnectionEstablishment()
{
    _connectionEstablishedAt.reset();
    say(QStringLiteral("[GFW_GRACE] Connection establishment reset"));
}

std::optional<qint64> UserService::getTimeSinceConnectionEstablished() const
{
    if (!_connectionEstablishedAt)
        return std::nullopt;
    return _connectionEstablishedAt->millisecondsTo(now());
}

// Without a mark the answer is false and nothing is logged; the log line is only for a grace
// period still running. An elapsed time equal to connectionGraceMs already allows the sync.
bool UserService::canPerformSync() const
{
    const std::optional<qint64> elapsed = getTimeSinceConnectionEstablished();
    if (!elapsed)
        return false;
    if (*elapsed >= connectionGraceMs)
        return true;
    say("[GFW_GRACE] Sync blocked - grace period active (" + num(connectionGraceMs - *elapsed) + "ms remaining)");
    return false;
}

// ---------------------------------------------------------------------------------------
// Merges of the backend's account answers and the remaining-time exchange

QCoro::Task<> UserService::updateUserFromGroupResponse(UserGroupResponse response)
{
    if (!_currentUser)
        co_return;
    // Holds the user for the whole merge, so the reference below stays valid even if another user
    // becomes current.
    const std::shared_ptr<User> keep = _currentUser;
    User& user = *keep;
    // Applied first because the isFreeUser test below chooses the merge rules by the group in the
    // answer.
    user.updateForUserGroup(response.userGroup);

    if (user.isFreeUser()) {
        // Premium time counts only from 1 second up; with 0 premium and 1200 daily seconds the
        // offer is 1200. It is then limited to between 0 and the cap.
        const qint64 offered = response.premiumTimeRemaining >= 1 ? response.premiumTimeRemaining
                                                                   : response.dailyTimeRemaining;
        const qint64 serverTime = std::clamp<qint64>(offered, 0, freeUserSecondsCap);
        if (serverTime != offered)
            say("[Sync] Clamped server free time: " + num(offered) + " -> " + num(serverTime));

        std::optional<DateTime> serverDate;
        if (response.lastCheckinDate) {
            serverDate = DateTime::parseIso(*response.lastCheckinDate);
            if (!serverDate)
                say("Error parsing server checkin date: not an ISO-8601 date-time");
        }
        const std::optional<DateTime> localDate = user.lastCheckinDate;
        const qint64 localTime = user.freeTimeRemaining;
        say("[Sync] Comparing times - localTime: " + num(localTime) + ", serverTime: " + num(serverTime)
            + " (from premium_time_remaining)");
        say("[Sync] Comparing dates - localCheckin: " + timeText(localDate) + ", serverCheckin: " + timeText(serverDate));

        bool takeServerTime = false;
        // The check-in dates decide whose balance is more recent. A date known only locally keeps
        // the local time, so an answer that lacks the check-in cannot undo it.
        if (localDate && !serverDate) {
            say(QStringLiteral("Sync: Server checkin is null but local is set. Keeping local time."));
        } else if (!localDate && !serverDate) {
            // With no dates to compare, a server value of 0 is not taken, so it cannot wipe out a
            // local balance.
            takeServerTime = serverTime > 0;
            say("Sync: Both checkin dates are null, taking server time: " + flag(takeServerTime) + " ("
                + num(serverTime) + ").");
        } else if (!localDate) {
            takeServerTime = true;
            say("Sync: Local checkin is null, taking server time (" + num(serverTime) + ").");
        } else {
            const QDate local = localDate->date();
            const QDate server = serverDate->date();
            if (server > local) {
                takeServerTime = true;
                say(QStringLiteral("Sync: Server checkin is newer. Updating time from server."));
            } else if (server < local) {
                // On the same day the lower balance stands, because time used on either side must
                // stay used. Local 900 against server 1200 keeps 900, local 1200 against server
                // 900 takes 900, and a local 0 is not refilled.
                say(QStringLiteral("Sync: Server checkin is older. Keeping local time."));
            } else if (localTime == 0) {
                say(QStringLiteral("Sync: Same day - local time is 0. Keeping local (fully consumed)."));
            } else if (localTime > 0 && localTime < serverTime) {
                say("Sync: Same day - server time (" + num(serverTime) + ") > local time (" + num(localTime)
                    + "). Keeping local (consumed time).");
            } else if (serverTime < localTime) {
                takeServerTime = true;
                say("Sync: Same day - server time (" + num(serverTime) + ") < local time (" + num(localTime)
                    + "). Taking server (synced from Android).");
            } else {
                say("Sync: Times are equal (" + num(localTime) + "), keeping local.");
            }
        }
        say("[Sync] Decision: takeServerTime=" + flag(takeServerTime));

        if (takeServerTime) {
            user.freeTimeRemaining = serverTime;
            // Only a positive balance gets a new grant time, which starts its lifetime again from
            // now.
            if (serverTime > 0)
                user.freeTimeGrantedAt = now();
            say("[Sync] Updated freeTimeRemaining to serverTime: " + num(serverTime));
        } else if (user.freeTimeRemaining > freeUserSecondsCap) {
            say("[Sync] Clamped local freeTimeRemaining: " + num(user.freeTimeRemaining) + " -> "
                + num(freeUserSecondsCap));
            // The server value was clamped above; local time that is kept has to meet the same cap
            // here.
            user.freeTimeRemaining = freeUserSecondsCap;
        } else {
            say("[Sync] Keeping local freeTimeRemaining: " + num(user.freeTimeRemaining));
        }
        // A limit of 0 makes isDailyTimeLimitExceeded and getRemainingDailyTime go by the free
        // time alone.
        user.dailyTimeLimit = 0;
    } else {
        user.dailyTimeLimit = response.dailyTimeRemaining;
    }

    user.speedThrottled = response.speedThrottled;
    user.throttledSpeedKbps = response.throttledSpeedKbps;
    user.zunoRate = response.zunoRate;
    user.monthlyDataLimit = response.monthlyHighSpeedLimit;
    // The backend may lag behind the local count, so a higher figure is taken only when the local
    // one is 0. Local 500 against server 300 becomes 300, against 800 it stays 500, and local 0
    // takes 800. Negative figures are ignored.
    if (response.monthlyHighSpeedUsed >= 0
        && (response.monthlyHighSpeedUsed < user.monthlyDataUsed || user.monthlyDataUsed == 0))
        user.monthlyDataUsed = response.monthlyHighSpeedUsed;
    if (response.lastCheckinDate) {
        // The local date is replaced only now, after the comparison above has used the old one. An
        // unreadable date throws to the caller before the save below, with the other fields
        // already changed in memory.
        const auto checkin = DateTime::parseIso(*response.lastCheckinDate);
        if (!checkin)
            throw std::runtime_error("Invalid check-in date in the user-group answer");
        user.lastCheckinDate = *checkin;
    }
    co_await _saveUserData();
}

QCoro::Task<> UserService::updateUserFromUsageStats(UsageStatsResponse stats)
{
    if (!_currentUser)
        co_return;
    // Unlike the group merge, these values replace the local ones without any comparison. The
    // free-time balance, its grant time and the check-in date are not touched.
    User& user = *_currentUser;
    user.dailyTimeLimit = stats.dailyTimeLimit;
    user.dailyTimeUsed = stats.dailyTimeUsed;
    user.speedThrottled = stats.speedThrottled;
    user.throttledSpeedKbps = stats.throttledSpeedKbps;
    user.zunoBalance = stats.zunoBalance;
    user.zunoRate = stats.zunoRate;
    user.monthlyDataUsed = stats.monthlyHighSpeedUsed;
    user.monthlyDataLimit = stats.monthlyHighSpeedLimit;
    co_await _saveUserData();
}

QCoro::Task<> UserService::updateUserFromCheckin(CheckinResponse response)
{
    say(QStringLiteral("[DEBUG] updateUserFromCheckin called"));
    say("[DEBUG] Check-in response: " + response.toString());
    say("[DEBUG] isCheckinSuccessful: " + flag(response.isCheckinSuccessful()));
    if (!_currentUser || !response.isCheckinSuccessful()) {
        say(QStringLiteral("[DEBUG] Check-in not successful or user is null"));
        co_return;
    }
    User& user = *_currentUser;
    say("[DEBUG] Before check-in: freeTimeRemaining=" + num(user.freeTimeRemaining)
        + ", dailyTimeLimit=" + num(user.dailyTimeLimit));
    // One reading of the clock serves both fields, so the check-in date and the start of the free
    // time's lifetime agree.
    const DateTime checkedInAt = now();
    // The balance is set to the cap, not added to: 200 seconds left over are replaced, not carried
    // on top.
    user.freeTimeRemaining = freeUserSecondsCap;
    user.lastCheckinDate = checkedInAt;
    user.freeTimeGrantedAt = checkedInAt;
    user.checkinStreak += 1;
    say("[DEBUG] After check-in: freeTimeRemaining=" + num(user.freeTimeRemaining)
        + ", freeTimeGrantedAt=" + timeText(user.freeTimeGrantedAt));
    // Emitted before the save, so a directly connected slot sees the new values in memory while
    // the preferences still hold the old ones.
    emit checkedIn();
    co_await _saveUserData();
    say(QStringLiteral("[DEBUG] User data saved after check-in"));
}

QCoro::Task<> UserService::retrieveRemainingTimeFromBackend(QString token)
{
    if (!_currentUser)
        co_return;
    // Held across the network wait: the answer is applied to the user it was requested for, even
    // if another one has become current.
    const std::shared_ptr<User> keep = _currentUser;
    User& user = *keep;
    try {
        say("[UserService] Retrieving time from backend for user: " + user.id);
        // Lives in the coroutine frame, so it still exists when the request resumes after the
        // wait.
        ApiService api;
        const Json answer = co_await api.getTime(token, user.id);

        if (const auto backend = integerMember(answer, "free_time_remaining")) {
            const qint64 clamped = _clampFreeUserSeconds(user, *backend);
            if (clamped != *backend)
                say("[UserService] Clamped backend time: " + num(*backend) + " -> " + num(clamped) + " seconds");
            // A free user who has checked in today keeps the lower value, so used time does not
            // come back; in other cases the higher one is taken. With 600 local, a backend value
            // of 900 is refused in the first case and taken in the second, while 400 is taken in
            // the first and refused in the second.
            if (!user.isFreeUser() || !hasCheckedInToday()) {
                if (user.freeTimeRemaining < clamped) {
                    user.freeTimeRemaining = clamped;
                    say("[UserService] Updated time from backend: " + num(clamped) + " seconds");
                }
            } else if (clamped < user.freeTimeRemaining) {
                user.freeTimeRemaining = clamped;
                say("[UserService] Updated time from backend (took lower): " + num(clamped) + " seconds");
            } else {
                say("[UserService] Ignored backend time " + num(clamped) + " (keeping local "
                    + num(user.freeTimeRemaining) + ")");
            }
        }
        // An absent member leaves the local value alone. One of the wrong kind throws, which skips
        // the save and the notification below, though values taken over before it stay in memory.
        if (const auto used = integerMember(answer, "daily_time_used"))
            user.dailyTimeUsed = *used;
        if (const auto monthly = integerMember(answer, "monthly_data_used"))
            user.monthlyDataUsed = *monthly;
    } catch (...) {
        say("[UserService] Error retrieving time from backend: " + errorText(std::current_exception()));
        co_return;
    }
    co_await _saveUserData();
    _notifyListeners();
}

QCoro::Task<> UserService::syncRemainingTimeToBackend(QString token)
{
    if (!_currentUser)
        co_return;
    const std::shared_ptr<User> keep = _currentUser;
    try {
        say("[UserService] Syncing time to backend for user: " + keep->id);
        ApiService api;
        // The figures are read when the request is made, so ticks charged during the wait are not
        // part of it.
        const Json answer =
            co_await api.syncTime(token, keep->dailyTimeUsed, keep->freeTimeRemaining, keep->monthlyDataUsed, keep->id);
        // Only a boolean true counts as success. A refusal is logged without a save, and the
        // backend's message may be absent.
        if (isTrue(answer, "success")) {
            say(QStringLiteral("[UserService] Time synced successfully to backend"));
            co_await _saveUserData();
        } else {
            const Json* message = JsonUtil::find(answer, "message");
            say("[UserService] Failed to sync time to backend: "
                + (message ? JsonUtil::textOf(*message) : QStringLiteral("null")));
        }
        co_return;
    } catch (...) {
        say("[UserService] Error syncing time to backend: " + errorText(std::current_exception()));
    }
    // Reached only after an exception, since the try block returns by itself. The save stands here
    // because a coroutine may not co_await inside a catch handler.
    co_await _saveUserData();
}
