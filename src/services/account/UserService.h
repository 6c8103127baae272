#pragma once

#include "base/DateTime.h"
#include "base/Json.h"
#include "base/Timings.h"
#include "services/account/UsageReporter.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class ApiService;
class PreferenceStore;
class QTimer;
struct CheckinResponse;
struct UsageStatsResponse;
struct User;
struct UserGroupResponse;

// The process-wide account store: the signed-in User (one object shared with the auth
// state), its time accounting kept in the preferences across restarts, the limit and
// check-in questions, the session clock with its reward accrual, the batched usage reports
// (carried out by its UsageReporter) and the merges of the backend's account answers.
// Observable: changed() is emitted when the accounting changes under a running session.
//
// Everything runs on the one event loop; durations come from Timings, dates from
// Clock::current().
class UserService : public QObject
{
    Q_OBJECT
public:
    struct Timings
    {
        Millis sessionTick{1000};
        // The report period is usageSyncBase + (j - 30) * usageSyncJitterStep, j drawn from
        // 0..60 once per timer start: 120 to 180 s.
        Millis usageSyncBase{150000};
        Millis usageSyncJitterStep{1000};
        // Waits before a report (base + a draw below the spread), between chunks (base + a
        // draw up to the spread) and before the one retry (base + a draw below the spread).
        Millis reportDelayBase{500};
        Millis reportDelaySpread{2500};
        Millis interChunkDelayBase{100};
        Millis interChunkDelaySpread{400};
        Millis retryDelayBase{800};
        Millis retryDelaySpread{1000};
        Millis reportTimeout{15000};
    };

    using LimitListener = std::function<void(bool exceeded)>;
    using TickListener = std::function<void(qint64 sessionSeconds)>;
    using RewardListener = std::function<void(double increment)>;
    // A uniform draw from 0 to bound - 1.
    using RandomSource = UsageReporter::RandomSource;

    static constexpr qint64 freeUserSecondsCap = 3600;
    static constexpr qint64 freeTimeLifetimeMs = 86400000;
    static constexpr qint64 maxReportChunkBytes = UsageReporter::maxChunkBytes;
    static constexpr qint64 connectionGraceMs = 10000;

    static UserService& instance();

    void setTimings(Timings timings);
    const Timings& timings() const { return _timings; }
    void setRandomSource(RandomSource source);

    // Account store.
    QCoro::Task<> initialize();
    QCoro::Task<> setCurrentUser(std::shared_ptr<User> user);
    const std::shared_ptr<User>& currentUser() const { return _currentUser; }

    bool isDailyTimeLimitExceeded() const;
    bool isMonthlyDataLimitExceeded() const;
    bool needsCheckin() const;
    bool hasCheckedInToday() const;
    bool hasFreeTimeRemaining();
    qint64 getRemainingDailyTime() const;

    // Added to by appending. Each list is walked over a copy, so a listener may add or
    // remove listeners while it is called.
    std::vector<LimitListener> limitListeners;
    std::vector<TickListener> tickListeners;
    std::vector<RewardListener> rewardListeners;

    // Session clock and reward accrual.
    void startSession(std::optional<QString> token, bool premiumServer);
    void restartSession(std::optional<QString> token, bool premiumServer);
    void stopSession(std::optional<QString> token = std::nullopt);

    bool isTracking() const { return _isTracking; }
    qint64 sessionSeconds() const { return _sessionSeconds; }
    bool isPremiumServer() const { return _isPremiumServer; }
    // The last token handed to a session start or stop (the tunnel service's fallback).
    const std::optional<QString>& authToken() const { return _authToken; }

    // Usage reporting.
    void updateDataUsage(qint64 bytesIn, qint64 bytesOut);
    QCoro::Task<> forceSyncUsage();
    qint64 pendingBytes() const { return _usageReporter->pendingBytes(); }
    bool isSyncing() const { return _usageReporter->isSyncing(); }
    bool isUsageSyncTimerActive() const;
    // The drawn period of the running report timer.
    std::optional<Millis> usageSyncPeriod() const;

    // Connection-established mark.
    void markConnectionEstablished();
    bool canPerformSync() const;
    std::optional<qint64> getTimeSinceConnectionEstablished() const;
    const std::optional<DateTime>& connectionEstablishedAt() const { return _connectionEstablishedAt; }

    // Merges of the backend's account answers and the remaining-time exchange.
    QCoro::Task<> updateUserFromGroupResponse(UserGroupResponse response);
    QCoro::Task<> updateUserFromUsageStats(UsageStatsResponse stats);
    QCoro::Task<> updateUserFromCheckin(CheckinResponse response);
    QCoro::Task<> retrieveRemainingTimeFromBackend(QString token);
    QCoro::Task<> syncRemainingTimeToBackend(QString token);

signals:
    void changed();
    // A check-in has just set the current user's streak, check-in date and free time.
    void checkedIn();

private:
    UserService();
    static UserService* _instance;

    // Account store.
    void _loadUserData();
    void _checkDailyReset();
    QCoro::Task<> _saveUserData();
    QCoro::Task<> _clearFreeTime();
    qint64 _clampFreeUserSeconds(const User& user, qint64 seconds) const;
    void _restoreTimeData(User& user);
    void _notifyListeners() { emit changed(); }

    // Session clock.
    void _onSessionTick();
    void _chargeTick();
    void _checkLimits();
    void _updateZunoEarnings();

    // Usage reporting, carried out by the UsageReporter.
    UsageReporter* _makeUsageReporter();
    void _startUsageSyncTimer() { _usageReporter->startTimer(); }
    void _stopUsageSyncTimer() { _usageReporter->stopTimer(); }
    QCoro::Task<> _syncUsageToServer(bool bypassGracePeriod = false, int retryAttempt = 0)
    {
        return _usageReporter->sync(bypassGracePeriod, retryAttempt);
    }
    QCoro::Task<> _retrySyncIfTransient(bool bypassGracePeriod, int retryAttempt, QString errorText)
    {
        return _usageReporter->retryIfTransient(bypassGracePeriod, retryAttempt, std::move(errorText));
    }

    // Connection-established mark.
    void _resetConnectionEstablishment();

    Timings _timings;
    PreferenceStore* _preferences = nullptr;
    std::shared_ptr<User> _currentUser;

    bool _isTracking = false;
    qint64 _sessionSeconds = 0;
    bool _isPremiumServer = false;
    QTimer* _sessionTimer = nullptr;
    std::optional<QString> _authToken;

    std::optional<DateTime> _connectionEstablishedAt;

    UsageReporter* _usageReporter = nullptr;
};
