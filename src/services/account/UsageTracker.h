#pragma once

#include "base/Timings.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <functional>
#include <vector>

class QTimer;
class UserService;

// Watches the signed-in account's limits while a tunnel is up: every check it reports, by a
// reason text ("free_time", "daily_time", "monthly_data"), what is used up, and marks the
// account throttled when the monthly data is. It takes no action on the tunnel itself: the
// listeners decide what a report means. A condition that still holds is reported again at
// every check.
class UsageTracker : public QObject
{
    Q_OBJECT
public:
    struct Timings
    {
        Millis checkInterval{10000};
    };

    using LimitListener = std::function<void(const QString& reason)>;
    using ThrottledListener = std::function<void()>;

    static UsageTracker& instance();

    void setTimings(Timings timings) { _timings = timings; }
    const Timings& timings() const { return _timings; }

    // Loads the stored byte totals; may run any number of times.
    QCoro::Task<> initialize();
    void startTracking();
    void stopTracking();
    bool isTracking() const { return _isTracking; }

    qint64 totalBytesIn() const { return _totalBytesIn; }
    qint64 totalBytesOut() const { return _totalBytesOut; }

    // Added to by appending. Each list is walked over a copy, so a listener may add or
    // remove listeners while it is called.
    std::vector<LimitListener> limitExceededListeners;
    std::vector<ThrottledListener> speedThrottledListeners;

signals:
    // After every periodic check, whatever it found.
    void usageChecked();

private:
    explicit UsageTracker(UserService& userService); // _internal
    static UsageTracker* _instance;

    void _loadStats();
    void _startPeriodicTracking();
    void _checkUsageLimits();
    void _notifyLimitExceeded(const QString& reason);
    void _notifySpeedThrottled();
    void _notifyFreeTimeWarning(double minutes);

    Timings _timings;
    UserService& _userService;
    bool _isTracking = false;
    QTimer* _trackingTimer = nullptr;
    qint64 _totalBytesIn = 0;
    qint64 _totalBytesOut = 0;
};
