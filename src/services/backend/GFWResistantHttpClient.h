#pragma once

#include "base/DateTime.h"
#include "base/Timings.h"

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QObject>
#include <QRandomGenerator>
#include <memory>

class QNetworkAccessManager;
class QTimer;

// A pooled HTTP client set up at start-up by the account store. It carries no traffic: no
// request is sent through it, its pool stays empty and its clean-up timer finds nothing.
class GFWResistantHttpClient : public QObject
{
    Q_OBJECT
public:
    struct Timings
    {
        Millis poolCleanupPeriod{60000};
        Millis connectionTimeout{30000};
    };
    static constexpr int maxConnectionsPerHost = 4;

    static GFWResistantHttpClient& instance();
    ~GFWResistantHttpClient() override;
    void setTimings(Timings timings) { _timings = timings; }
    const Timings& timings() const { return _timings; }

    // Once: builds the idle client and starts the pool clean-up.
    QCoro::Task<> initialize();
    bool isInitialized() const { return _initialized; }
    bool isPoolCleanupRunning() const;
    int idleConnectionCount() const;

private:
    GFWResistantHttpClient();
    static GFWResistantHttpClient* _instance;

    void _startPoolCleanup();
    void _cleanupIdleConnections();

    Timings _timings;
    bool _initialized = false;
    QHash<QString, QList<DateTime>> _connectionPool; // host -> idle since
    QHash<QString, int> _requestCountPerHost;
    QRandomGenerator _random;
    std::unique_ptr<QNetworkAccessManager> _client;
    QTimer* _poolCleanupTimer = nullptr;
};
