#pragma once

#include "base/DateTime.h"
#include "base/Json.h"
#include "base/Timings.h"

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QUrl>
#include <memory>
#include <vector>

class QNetworkAccessManager;
class QTimer;

// An API client initialised at start-up that carries no traffic: nothing is ever sent
// through it, so its response cache stays empty and its clean-up finds nothing to remove.
class EnhancedApiService : public QObject
{
    Q_OBJECT
public:
    struct Timings
    {
        Millis cacheCleanupPeriod{600000};
        Millis requestTimeout{30000};
    };

    struct CachedResponse
    {
        Json data;
        DateTime expiresAt;
        bool isExpired(const DateTime& now) const { return expiresAt <= now; }
    };

    // A step every request of the client passes through.
    class RequestInterceptor
    {
    public:
        virtual ~RequestInterceptor() = default;
    };
    class PassThroughInterceptor final : public RequestInterceptor
    {
    };
    class RetryInterceptor final : public RequestInterceptor
    {
    };

    static EnhancedApiService& instance();
    ~EnhancedApiService() override;
    void setTimings(Timings timings) { _timings = timings; }

    // Once: builds the idle client and starts the cache clean-up.
    QCoro::Task<> initialize();
    bool isInitialized() const { return _initialized; }
    bool isCacheCleanupRunning() const;

    const QList<QPair<QByteArray, QByteArray>>& defaultHeaders() const { return _defaultHeaders; }
    QUrl baseUrl() const { return _baseUrl; }
    int interceptorCount() const { return int(_interceptors.size()); }
    int cachedResponseCount() const { return int(_responseCache.size()); }

    void _cleanupCache();

private:
    EnhancedApiService();
    static EnhancedApiService* _instance;

    void _startCacheCleanup();

    Timings _timings;
    bool _initialized = false;
    QHash<QString, CachedResponse> _responseCache;
    QHash<QString, DateTime> _pendingRequests; // key -> started at
    std::unique_ptr<QNetworkAccessManager> _client;
    QList<QPair<QByteArray, QByteArray>> _defaultHeaders;
    QUrl _baseUrl;
    std::vector<std::unique_ptr<RequestInterceptor>> _interceptors;
    QTimer* _cacheCleanupTimer = nullptr;
};
