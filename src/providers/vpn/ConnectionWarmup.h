#pragma once

#include "base/Timings.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QUrl>
#include <functional>

class QTimer;

// The warm-up of a tunnel that just came up: rounds of requests to a few public sites until
// one answers, and a cap after which the tunnel counts as carrying no traffic. Each start
// raises the generation; rounds and caps of an older generation end without effect.
class ConnectionWarmup : public QObject
{
    Q_OBJECT
public:
    struct Timings
    {
        Millis firstRoundDelay{3000};
        Millis requestTimeout{6000};
        Millis roundPause{2000};
        Millis cap{30000};
    };

    // A search engine, a video site and an encyclopedia.
    static QList<QUrl> defaultSites();

    ConnectionWarmup(Timings timings, QList<QUrl> sites, std::function<bool()> isConnected,
                     QObject* parent = nullptr);

    // Starts a warm-up and answers its generation.
    int start();
    // Ends the running warm-up, if any.
    void stop();
    void cancelCap();
    int generation() const { return _generation; }
    int siteCount() const { return int(_sites.size()); }

signals:
    // A round of this generation reached at least one site.
    void reached(int generation);
    // The cap passed while this generation was current and the tunnel still up.
    void capReached(int generation);

private:
    static QCoro::Task<> _runRounds(QPointer<ConnectionWarmup> self, int generation);
    QCoro::Task<int> _probeRound(int round);
    QCoro::Task<bool> _probe(QUrl site, int round);
    bool _isCurrent(int generation) const { return generation == _generation && _isConnected(); }

    Timings _timings;
    QList<QUrl> _sites;
    std::function<bool()> _isConnected;
    int _generation = 0;
    QTimer* _capTimer = nullptr;
};
