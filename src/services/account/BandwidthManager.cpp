/*
 * Keeps one shared throttling state for the account and reports changes through
 * onThrottlingChanged. Starting the monitor sets the state directly and arms a timer; each tick
 * compares the data used with the limit and calls _setThrottling when the state has to change.
 * applyThrottlingWithSpeed reaches the same point without the timer.
 */
#include "services/account/BandwidthManager.h"

#include "base/Console.h"
#include "models/User.h"

#include <QTimer>

namespace {
void say(const QString& line)
{
    Console::print(line);
}

QString num(qint64 value)
{
    return QString::number(value);
}
} // namespace

BandwidthManager* BandwidthManager::_instance = nullptr;

// Created on first use and without a lock, so the first call has to come from the thread whose
// event loop is to run the timer.
BandwidthManager& BandwidthManager::instance()
{
    if (!_instance)
        _instance = new BandwidthManager();
    return *_instance;
}

QCoro::Task<> BandwidthManager::initialize()
{
    say(QStringLiteral("BandwidthManager initialized"));
    co_return;
}

void BandwidthManager::startMonitoringWithServerLimits(std::shared_ptr<User> user, qint64 defaultMbps,
                                                       qint64 reducedMbps)
{
    // Stopping first keeps at most one timer alive. With a null user, monitoring then stays off
    // and the previous state remains.
    stopMonitoring();
    if (!user)
        return;
    _isThrottled = user->isPremiumUser() ? user->speedThrottled : true;
    // Server limits arrive in Mbit/s: a reduced limit of 5 is stored as 5000 kbit/s.
    _throttledSpeedKbps = _isThrottled ? reducedMbps * 1000 : defaultMbps * 1000;
    say(QStringLiteral("BandwidthManager: Started monitoring with SERVER speed limits"));
    say("BandwidthManager: Default: " + num(defaultMbps) + " Mbps (" + num(defaultMbps * 1000) + " Kbps), Reduced: "
        + num(reducedMbps) + " Mbps (" + num(reducedMbps * 1000) + " Kbps)");
    say("BandwidthManager: Current speed: " + num(_throttledSpeedKbps) + " Kbps ("
        + (_isThrottled ? QStringLiteral("throttled") : QStringLiteral("normal")) + ")");

    _monitorTimer = new QTimer(this);
    const qint64 reducedKbps = reducedMbps * 1000;
    // The timer keeps the account alive: the signed-in user may be replaced while it runs.
    connect(_monitorTimer, &QTimer::timeout, this,
            [this, user = std::move(user), reducedKbps] { _checkDataLimitsWithServerSpeed(*user, reducedKbps); });
    _monitorTimer->start(_timings.monitorInterval);
}

void BandwidthManager::stopMonitoring()
{
    if (_monitorTimer) {
        _monitorTimer->stop();
        _monitorTimer->deleteLater();
        // Clearing the pointer makes isMonitoring false at once, while deleteLater leaves the
        // timer itself to the event loop, so this may be called from its own timeout.
        _monitorTimer = nullptr;
    }
    say(QStringLiteral("BandwidthManager: Stopped monitoring"));
}

bool BandwidthManager::isMonitoring() const
{
    return _monitorTimer != nullptr;
}

void BandwidthManager::_checkDataLimitsWithServerSpeed(const User& user, qint64 reducedKbps)
{
    if (user.isPremiumUser()) {
        // Reaching the limit exactly counts as exceeded. The branches below act on a change alone,
        // so a premium account that stays over the limit is not reported again at each tick.
        const bool exceeded = user.monthlyDataUsed >= user.monthlyDataLimit;
        if (exceeded && !_isThrottled) {
            _setThrottling(true, reducedKbps);
            say("BandwidthManager: Data limit exceeded, throttling enabled at " + num(reducedKbps) + " Kbps");
        } else if (!exceeded && _isThrottled) {
            _setThrottling(false, reducedKbps);
            say(QStringLiteral("BandwidthManager: Data usage below limit, throttling disabled"));
        }
        return;
    }
    if (!_isThrottled) {
        _setThrottling(true, reducedKbps);
        say("BandwidthManager: Free user, enforcing flat speed cap at " + num(reducedKbps) + " Kbps");
    }
}

void BandwidthManager::applyThrottlingWithSpeed(const User& user, qint64 speedKbps)
{
    say("BandwidthManager: Applying throttling with server speed: " + num(speedKbps) + " Kbps");
    // False only for a premium account not marked as throttled; all others are throttled.
    const bool throttled = !(user.isPremiumUser() && !user.speedThrottled);
    _setThrottling(throttled, speedKbps);
}

void BandwidthManager::_setThrottling(bool throttled, qint64 speedKbps)
{
    // Stored before the callback so that code it calls reads the new state.
    _isThrottled = throttled;
    _throttledSpeedKbps = speedKbps;
    // Copied: the callback may set a new one while it runs.
    const ThrottlingCallback callback = onThrottlingChanged;
    if (callback)
        callback(throttled, speedKbps);
    say("BandwidthManager: Throttling " + (throttled ? QStringLiteral("enabled") : QStringLiteral("disabled")) + " at "
        + num(_throttledSpeedKbps) + " Kbps");
}
