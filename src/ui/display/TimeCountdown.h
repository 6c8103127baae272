#pragma once

#include <QObject>
#include <QTimer>

// The time card's own countdown: starts from the values its card is given and lowers the
// remaining time by one each second while the card is shown (never for premium, never below
// 0); new values start it again from them.
class TimeCountdown : public QObject
{
    Q_OBJECT
    Q_PROPERTY(qint64 dailyTimeLimit READ dailyTimeLimit WRITE setDailyTimeLimit NOTIFY inputsChanged)
    Q_PROPERTY(qint64 dailyTimeUsed READ dailyTimeUsed WRITE setDailyTimeUsed NOTIFY inputsChanged)
    Q_PROPERTY(qint64 freeTimeRemaining READ freeTimeRemaining WRITE setFreeTimeRemaining NOTIFY inputsChanged)
    Q_PROPERTY(bool isPremium READ isPremium WRITE setIsPremium NOTIFY inputsChanged)
    Q_PROPERTY(qint64 remainingSeconds READ remainingSeconds NOTIFY remainingChanged)
public:
    explicit TimeCountdown(QObject* parent = nullptr);

    qint64 dailyTimeLimit() const { return _dailyTimeLimit; }
    qint64 dailyTimeUsed() const { return _dailyTimeUsed; }
    qint64 freeTimeRemaining() const { return _freeTimeRemaining; }
    bool isPremium() const { return _isPremium; }
    qint64 remainingSeconds() const { return _remainingSeconds; }
    void setDailyTimeLimit(qint64 value);
    void setDailyTimeUsed(qint64 value);
    void setFreeTimeRemaining(qint64 value);
    void setIsPremium(bool value);

    // One second passed.
    void tick();

signals:
    void inputsChanged();
    void remainingChanged();

private:
    void recalculate();

    qint64 _dailyTimeLimit = 0;
    qint64 _dailyTimeUsed = 0;
    qint64 _freeTimeRemaining = 0;
    bool _isPremium = false;
    qint64 _remainingSeconds = 0;
    QTimer _timer;
};
