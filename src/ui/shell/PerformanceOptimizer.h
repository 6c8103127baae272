#pragma once

#include "base/Timings.h"

#include <QCoroTask>
#include <QVariant>

// Keeps the views' image cache bounded while the client runs: the bounds are set once at
// start-up, the cache is emptied on two timers and when the system reports memory pressure.
// Static only; the timers live until exit.
class PerformanceOptimizer
{
public:
    struct Timings
    {
        Millis memoryCleanupPeriod{300000};
        Millis cacheCleanupPeriod{1800000};
        Millis memoryPressurePause{100};
    };

    static constexpr int imageCacheEntries = 100;
    static constexpr qint64 imageCacheBytes = 104857600; // 100 MiB

    // Takes effect at initialize(); tests shorten the periods.
    static void setTimings(Timings timings);
    static const Timings& timings();

    // Once per process: the two timers, the cache bounds, the memory-pressure handler.
    static void initialize();
    static bool isInitialized() { return _initialized; }

    // The toolkit's system-message channel: the platform side hands every system message
    // here. Only a map whose "type" is "memoryPressure" does anything, and only once the
    // optimiser has installed its handler.
    static QCoro::Task<> deliverSystemMessage(const QVariant& message);

    // Hook through which the toolkit's platform side clears its own caches (start-up sets
    // one once the QML engine exists); unset it is skipped.
    using PlatformCacheClearer = void (*)();
    static void setPlatformCacheClearer(PlatformCacheClearer clearer);

    static QCoro::Task<> _handleMemoryPressure();
    static void _performMemoryCleanup();
    static void _performCacheCleanup();

private:
    static void _startPeriodicCleanup();
    static void _configureImageCache();
    static void _setupMemoryPressureHandling();

    static bool _initialized;
    static bool _memoryPressureHandlerInstalled;
};
