#pragma once

#include "base/Timings.h"

#include <QCoroTask>
#include <QObject>
#include <functional>
#include <memory>

class QTimer;
struct User;

// The account's throttling state for the tunnel that is up: non-premium accounts are always
// on the reduced speed, premium accounts only while their monthly data is used up. It never
// touches the tunnel: every decision goes to the one callback onThrottlingChanged, which
// works out the speed the tunnel applies. Speeds it is given are server limits in Mbit/s or
// speeds in kbit/s, as each operation says.
class BandwidthManager : public QObject
{
    Q_OBJECT
public:
    struct Timings
    {
        Millis monitorInterval{60000};
    };

    // (isThrottled, speed in kbit/s). One slot: a later assignment replaces it.
    using ThrottlingCallback = std::function<void(bool isThrottled, qint64 speedKbps)>;

    static BandwidthManager& instance();

    void setTimings(Timings timings) { _timings = timings; }
    const Timings& timings() const { return _timings; }

    QCoro::Task<> initialize();
    // Sets the initial state from the account and starts the periodic check, which keeps the
    // same User object. The callback is not told here.
    void startMonitoringWithServerLimits(std::shared_ptr<User> user, qint64 defaultMbps, qint64 reducedMbps);
    void stopMonitoring();
    bool isMonitoring() const;
    // Decides throttled or not for this account and records it with the given speed.
    void applyThrottlingWithSpeed(const User& user, qint64 speedKbps);

    bool isThrottled() const { return _isThrottled; }
    qint64 throttledSpeedKbps() const { return _throttledSpeedKbps; }

    ThrottlingCallback onThrottlingChanged;

private:
    BandwidthManager() = default; // _internal
    static BandwidthManager* _instance;

    void _checkDataLimitsWithServerSpeed(const User& user, qint64 reducedKbps);
    void _setThrottling(bool throttled, qint64 speedKbps);

    Timings _timings;
    bool _isThrottled = false;
    qint64 _throttledSpeedKbps = 100;
    QTimer* _monitorTimer = nullptr;
};
