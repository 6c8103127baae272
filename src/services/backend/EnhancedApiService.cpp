/*
 * Builds one process-wide client object on first use and gives it a repeating timer that sweeps
 * expired entries out of its response cache. Timings have to be set before initialize(), which
 * copies the request timeout into the client and the sweep period into the timer; a later change
 * reaches neither.
 */
#include "services/backend/EnhancedApiService.h"

#include "base/Clock.h"
#include "services/backend/HttpExchange.h"
#include "logging/DebugConfig.h"

#include <QNetworkAccessManager>
#include <QTimer>

EnhancedApiService* EnhancedApiService::_instance = nullptr;

EnhancedApiService::EnhancedApiService() = default;
EnhancedApiService::~EnhancedApiService() = default;

EnhancedApiService& EnhancedApiService::instance()
{
    if (!_instance)
        _instance = new EnhancedApiService();
    return *_instance;
}

QCoro::Task<> EnhancedApiService::initialize()
{
    if (_initialized)
        co_return;
    // Set before the rest of the set-up, so a second call returns at once and adds no second timer
    // or interceptor pair.
    _initialized = true;
    _client = HttpExchange::newClient();
    _client->setTransferTimeout(int(_timings.requestTimeout.count()));
    _defaultHeaders = {{"Content-Type", "application/json"},
                       {"Accept", "application/json"},
                       {"User-Agent", "Quorvia/1.0.0"}};
    _baseUrl = QUrl(QStringLiteral("https://api.example.com"));
    _interceptors.push_back(std::make_unique<PassThroughInterceptor>());
    _interceptors.push_back(std::make_unique<RetryInterceptor>());
    _startCacheCleanup();
    DebugConfig::log(QStringLiteral("API Service initialized"), QStringLiteral("API"));
}

bool EnhancedApiService::isCacheCleanupRunning() const
{
    // The timer is null until initialize() has run, which reads as not running.
    return _cacheCleanupTimer && _cacheCleanupTimer->isActive();
}

void EnhancedApiService::_startCacheCleanup()
{
    _cacheCleanupTimer = new QTimer(this);
    _cacheCleanupTimer->setInterval(_timings.cacheCleanupPeriod);
    connect(_cacheCleanupTimer, &QTimer::timeout, this, &EnhancedApiService::_cleanupCache);
    _cacheCleanupTimer->start();
}

void EnhancedApiService::_cleanupCache()
{
    const DateTime now = Clock::current().now();
    int removed = 0;
    for (auto it = _responseCache.begin(); it != _responseCache.end();) {
        // One reading of the clock serves the whole sweep, and an entry whose expiry equals that
        // moment already counts as expired. erase() returns the following entry, so the iterator
        // advances only in the other branch.
        if (it->isExpired(now)) {
            it = _responseCache.erase(it);
            ++removed;
        } else {
            ++it;
        }
    }
    if (removed > 0)
        DebugConfig::log(QStringLiteral("Cleaned up %1 expired cache entries").arg(removed), QStringLiteral("CACHE"));
}
