/*
 * Creates a single client object on first use and, once initialised, runs a timer that drops
 * connection records which have been idle too long. The pool maps a host to the moments its
 * connections became idle, so counting and cleaning work on those times alone. Timings must be set
 * before initialize(), which starts the timer with them.
 */
#include "services/backend/GFWResistantHttpClient.h"

#include "base/Clock.h"
#include "base/Console.h"
#include "services/backend/HttpExchange.h"

#include <QNetworkAccessManager>
#include <QTimer>

GFWResistantHttpClient* GFWResistantHttpClient::_instance = nullptr;

GFWResistantHttpClient::~GFWResistantHttpClient() = default;

GFWResistantHttpClient& GFWResistantHttpClient::instance()
{
    if (!_instance)
        _instance = new GFWResistantHttpClient();
    return *_instance;
}

GFWResistantHttpClient::GFWResistantHttpClient() : _random(QRandomGenerator::securelySeeded()) {}

QCoro::Task<> GFWResistantHttpClient::initialize()
{
    if (_initialized)
        co_return;
    // Set first, so that a repeated call cannot start a second timer.
    _initialized = true;
    // Certificates are verified by every client of the factory; responses are decompressed
    // by the client itself.
    _client = HttpExchange::newClient();
    _client->setTransferTimeout(int(_timings.connectionTimeout.count()));
    _startPoolCleanup();
    Console::print(QStringLiteral("[GFW] HTTP client initialized with connection pooling"));
}

bool GFWResistantHttpClient::isPoolCleanupRunning() const
{
    return _poolCleanupTimer && _poolCleanupTimer->isActive();
}

int GFWResistantHttpClient::idleConnectionCount() const
{
    int count = 0;
    for (const auto& idle : _connectionPool)
        count += int(idle.size());
    return count;
}

void GFWResistantHttpClient::_startPoolCleanup()
{
    _poolCleanupTimer = new QTimer(this);
    _poolCleanupTimer->setInterval(_timings.poolCleanupPeriod);
    connect(_poolCleanupTimer, &QTimer::timeout, this, &GFWResistantHttpClient::_cleanupIdleConnections);
    _poolCleanupTimer->start();
}

void GFWResistantHttpClient::_cleanupIdleConnections()
{
    // The clean-up period doubles as the permitted idle time. With 60000 ms and a sweep at
    // 12:10:00 the cutoff is 12:09:00: a record from 12:08:59 goes, one from exactly 12:09:00
    // stays until a later sweep.
    const DateTime cutoff = Clock::current().now().addMilliseconds(-_timings.poolCleanupPeriod.count());
    for (auto it = _connectionPool.begin(); it != _connectionPool.end();) {
        it->removeIf([&](const DateTime& idleSince) { return idleSince < cutoff; });
        // A host without records left is removed too, so the map does not keep empty lists.
        it = it->isEmpty() ? _connectionPool.erase(it) : std::next(it);
    }
}
