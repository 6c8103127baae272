/*
 * Polls the signed-in account on a timer and turns used-up limits into listener calls and log
 * lines. Once tracking starts, a timeout reads the current user from UserService, runs the limit
 * tests on it and then emits usageChecked. The tests rely on the balances that UserService keeps
 * up to date. The byte totals loaded by initialize() play no part in them.
 */
#include "services/account/UsageTracker.h"

#include "base/Console.h"
#include "base/NumberText.h"
#include "models/User.h"
#include "services/account/UserService.h"
#include "storage/PreferenceStore.h"

#include <QTimer>
#include <exception>

namespace {
const QString keyTotalBytesIn = QStringLiteral("total_bytes_in");
const QString keyTotalBytesOut = QStringLiteral("total_bytes_out");

void say(const QString& line)
{
    Console::print(line);
}
} // namespace

UsageTracker* UsageTracker::_instance = nullptr;

UsageTracker& UsageTracker::instance()
{
    // The first call also creates the UserService instance if it does not exist yet, because the
    // tracker keeps a reference to it.
    if (!_instance)
        _instance = new UsageTracker(UserService::instance());
    return *_instance;
}

UsageTracker::UsageTracker(UserService& userService) : _userService(userService) {}

QCoro::Task<> UsageTracker::initialize()
{
    try {
        _loadStats();
    } catch (const std::exception& error) {
        say("Error initializing UsageTracker: " + QString::fromUtf8(error.what()));
    }
    co_return;
}

void UsageTracker::_loadStats()
{
    const PreferenceStore& preferences = PreferenceStore::instance();
    if (preferences.loadFailed()) {
        // The totals keep their previous values; the watch itself needs no preferences.
        say("Error loading usage stats: " + preferences.loadError());
        return;
    }
    // A missing key counts as 0, so a first run starts both totals from zero.
    _totalBytesIn = preferences.getInt(keyTotalBytesIn).value_or(0);
    _totalBytesOut = preferences.getInt(keyTotalBytesOut).value_or(0);
    say("Loaded usage stats: In: " + QString::number(_totalBytesIn) + ", Out: " + QString::number(_totalBytesOut));
}

void UsageTracker::startTracking()
{
    if (_isTracking)
        return;
    _isTracking = true;
    _startPeriodicTracking();
    say(QStringLiteral("Usage tracking started"));
}

void UsageTracker::_startPeriodicTracking()
{
    // The timer is created and connected once, then reused. Connecting again on a later start
    // would run the check twice per timeout.
    if (!_trackingTimer) {
        _trackingTimer = new QTimer(this);
        connect(_trackingTimer, &QTimer::timeout, this, [this] {
            if (!_isTracking)
                return;
            _checkUsageLimits();
            emit usageChecked();
        });
    }
    // The interval is read at each start, so a change through setTimings takes effect at the next
    // startTracking.
    _trackingTimer->setInterval(_timings.checkInterval);
    _trackingTimer->start();
}

void UsageTracker::stopTracking()
{
    if (!_isTracking)
        return;
    _isTracking = false;
    if (_trackingTimer)
        _trackingTimer->stop();
    say(QStringLiteral("Usage tracking stopped"));
}

void UsageTracker::_checkUsageLimits()
{
    // Held for the whole check: a listener may sign the user out while it is told.
    const std::shared_ptr<User> user = _userService.currentUser();
    if (!user || user->isPremiumUser())
        return;

    if (user->isFreeUser()) {
        const qint64 remaining = user->freeTimeRemaining;
        // The windows are ten seconds wide to match the default check interval. With a balance
        // that falls by one a second, checks at 125, 115 and 105 warn once, at 115.
        if (remaining > 110 && remaining <= 120)
            _notifyFreeTimeWarning(2.0);
        else if (remaining > 20 && remaining <= 30)
            _notifyFreeTimeWarning(0.5);
        // Returning here reports only "free_time" for a free user who has run out; the daily and
        // monthly tests are skipped for this check.
        if (remaining < 1) {
            say(QStringLiteral("Free time exhausted"));
            _notifyLimitExceeded(QStringLiteral("free_time"));
            return;
        }
    }

    if (_userService.isDailyTimeLimitExceeded()) {
        say(QStringLiteral("Daily time limit exceeded"));
        _notifyLimitExceeded(QStringLiteral("daily_time"));
    }

    if (_userService.isMonthlyDataLimitExceeded()) {
        say(QStringLiteral("Monthly data limit exceeded"));
        _notifyLimitExceeded(QStringLiteral("monthly_data"));
        // The flag on the user limits the throttled listeners to the moment it changes, while the
        // limit listeners above are told again.
        if (!user->speedThrottled) {
            user->speedThrottled = true;
            _notifySpeedThrottled();
        }
    }
}

void UsageTracker::_notifyLimitExceeded(const QString& reason)
{
    const auto listeners = limitExceededListeners;
    for (const auto& listener : listeners) {
        // Calling an empty std::function throws std::bad_function_call, so empty entries are
        // skipped.
        if (listener)
            listener(reason);
    }
}

void UsageTracker::_notifySpeedThrottled()
{
    const auto listeners = speedThrottledListeners;
    for (const auto& listener : listeners) {
        if (listener)
            listener();
    }
}

void UsageTracker::_notifyFreeTimeWarning(double minutes)
{
    say("Free time warning: " + NumberText::shortestDecimal(minutes) + " minutes remaining");
}
