#pragma once

#include "base/Json.h"
#include "base/Timings.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

class QTimer;
struct User;

// The account store's batched usage reports. Counted bytes wait in pendingBytes() and leave on
// a timer with a randomly drawn period, after a short random delay, at most maxChunkBytes per
// report, never within the grace period of a tunnel that just came up unless forced, one
// report at a time, with one quick retry for failures that look transient.
//
// Every chunk carries a report id, sent as "Idempotency-Key". A chunk whose fate is unknown
// (no answer within the bound, or the connection failed) keeps its id and its size: the next
// report sends it again as it was, so a backend that remembers the ids counts it once. A
// backend that ignores the header sees nothing new; only the backend can close that gap.
class UsageReporter : public QObject
{
    Q_OBJECT
public:
    struct Timings
    {
        // The period is usageSyncBase + (j - 30) * usageSyncJitterStep, j drawn from 0..60.
        Millis usageSyncBase{150000};
        Millis usageSyncJitterStep{1000};
        Millis reportDelayBase{500};
        Millis reportDelaySpread{2500};
        Millis interChunkDelayBase{100};
        Millis interChunkDelaySpread{400};
        Millis retryDelayBase{800};
        Millis retryDelaySpread{1000};
        Millis reportTimeout{15000};
    };

    // A uniform draw from 0 to bound - 1.
    using RandomSource = std::function<quint32(quint32 bound)>;

    // What the reporter reads of the account store, and the one thing it tells it.
    struct Account
    {
        std::function<std::shared_ptr<User>()> currentUser;
        std::function<std::optional<QString>()> authToken;
        // Logs why when the grace period still holds reports back.
        std::function<bool()> canPerformSync;
        // Nothing before a tunnel is marked as up; else the milliseconds of grace left.
        std::function<std::optional<qint64>()> graceRemainingMs;
        // The backend throttled the user and the reporter has marked it: save and notify.
        std::function<void()> userThrottled;
    };

    static constexpr qint64 maxChunkBytes = 262144;

    explicit UsageReporter(Account account, QObject* parent = nullptr);

    void setTimings(Timings timings) { _timings = timings; }
    void setRandomSource(RandomSource source);

    void addPending(qint64 bytes);
    qint64 pendingBytes() const { return _pendingBytes; }
    bool isSyncing() const { return _isSyncing; }

    void startTimer();
    void stopTimer();
    bool isTimerActive() const;
    std::optional<Millis> timerPeriod() const;

    QCoro::Task<> forceSync();
    QCoro::Task<> sync(bool bypassGracePeriod, int retryAttempt);
    QCoro::Task<> retryIfTransient(bool bypassGracePeriod, int retryAttempt, QString errorText);

private:
    struct Report
    {
        QString id;
        qint64 bytes = 0;
    };

    void _onTimer();
    bool _mayReportNow(bool bypassGracePeriod);
    Report _nextReport();
    QCoro::Task<> _send(Report report, qint64 remaining, int retryAttempt, bool bypassGracePeriod);
    void _logSending(qint64 chunk, qint64 remaining, qint64 userId, bool highSpeed, bool throttled);
    void _giveBack(qint64 chunk, bool bypassGracePeriod, int retryAttempt, const QString& errorText);
    QCoro::Task<std::optional<Json>> _reportWithinBound(QString token, Report report, bool highSpeed, qint64 userId);
    void _settle(const std::optional<Json>& answer);
    void _applyServerThrottling(const Json& answer);
    qint64 _draw(Millis spread, bool inclusive);

    Account _account;
    Timings _timings;
    RandomSource _random;
    qint64 _pendingBytes = 0;
    QTimer* _timer = nullptr;
    bool _isSyncing = false;
    bool _skipThrottledTick = false;
    // Sent, its bytes back in _pendingBytes, and not known to have been counted or refused.
    std::optional<Report> _unsettled;
};
