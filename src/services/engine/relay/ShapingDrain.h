#pragma once

#include <QList>
#include <QObject>
#include <QTimer>

class ProxyConnection;
class RateLimitingProxy;

// What the shaping holds back, sent out for the connections of one thread: each pass shares
// the relay's tokens among the connections that wait, round by round from a cursor that
// moves on, so that none is always served first. It lives in the thread of its connections;
// the buckets it draws on are the relay's, shared by every thread.
class ShapingDrain : public QObject
{
    Q_OBJECT
public:
    explicit ShapingDrain(RateLimitingProxy& owner);

    void schedule(ProxyConnection* connection);
    void unschedule(ProxyConnection* connection);
    void drainPendingConnections();
    // Forgets every waiting connection and stops the ticks.
    void clear();

    const QList<ProxyConnection*>& pending() const { return _pending; }
    int cursor() const { return _cursor; }
    bool isTimerActive() const { return _timer.isActive(); }

private:
    void runScheduledDrain();
    void onTick();
    void stopTimer();

    RateLimitingProxy& _owner;
    QList<ProxyConnection*> _pending; // in the order first added
    int _cursor = 0;
    bool _scheduled = false;
    QTimer _timer{this};
};
