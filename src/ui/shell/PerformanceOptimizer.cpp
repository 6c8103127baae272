/*
 * Sets the image cache limits once, then empties caches from two repeating timers and on a
 * memory-pressure message. initialize starts the timers, applies the limits and raises the flag
 * that deliverSystemMessage checks before acting. The settings and the platform hook sit in
 * function-local statics shared by the static methods, so there is one set per process.
 */
#include "ui/shell/PerformanceOptimizer.h"

#include "base/Async.h"
#include "base/Console.h"
#include "ui/shell/ImageCache.h"

#include <QCoreApplication>
#include <QPixmapCache>
#include <QTimer>
#include <QVariantMap>

bool PerformanceOptimizer::_initialized = false;
bool PerformanceOptimizer::_memoryPressureHandlerInstalled = false;

namespace {
PerformanceOptimizer::Timings& storedTimings()
{
    static PerformanceOptimizer::Timings timings;
    return timings;
}

PerformanceOptimizer::PlatformCacheClearer& platformCacheClearer()
{
    static PerformanceOptimizer::PlatformCacheClearer clearer = nullptr;
    return clearer;
}

// The application object must already exist, as it becomes the timer's owner. body is a plain
// function pointer, so it can carry no captured state.
void startTimer(const char* name, Millis period, void (*body)())
{
    // Parented to the application so they live (and are never cancelled) until exit.
    auto* timer = new QTimer(QCoreApplication::instance());
    timer->setObjectName(QString::fromLatin1(name));
    timer->setInterval(period);
    QObject::connect(timer, &QTimer::timeout, body);
    timer->start();
}
} // namespace

void PerformanceOptimizer::setTimings(Timings timings)
{
    storedTimings() = timings;
}

const PerformanceOptimizer::Timings& PerformanceOptimizer::timings()
{
    return storedTimings();
}

void PerformanceOptimizer::initialize()
{
    // Without this guard a second call would start a second pair of timers beside the first.
    if (_initialized)
        return;
    _initialized = true;
    _startPeriodicCleanup();
    _configureImageCache();
    _setupMemoryPressureHandling();
    Console::print(QStringLiteral("🚀 Performance optimizer initialized"));
}

void PerformanceOptimizer::_startPeriodicCleanup()
{
    // The two periods are read here once, so a later setTimings does not change running timers;
    // memoryPressurePause is read anew for each message.
    startTimer("PerformanceOptimizer.memoryCleanup", timings().memoryCleanupPeriod, &_performMemoryCleanup);
    startTimer("PerformanceOptimizer.cacheCleanup", timings().cacheCleanupPeriod, &_performCacheCleanup);
}

void PerformanceOptimizer::_configureImageCache()
{
    ImageCache& cache = ImageCache::instance();
    cache.setMaximumSize(imageCacheEntries);
    cache.setMaximumSizeBytes(imageCacheBytes);
    // 104857600 / (1024 * 1024) is 100, so the line reads "100 images, 100MB".
    Console::print(QStringLiteral("📸 Image cache configured: %1 images, %2MB")
                       .arg(imageCacheEntries)
                       .arg(imageCacheBytes / (1024 * 1024)));
}

void PerformanceOptimizer::_setupMemoryPressureHandling()
{
    // This flag is all that is set up here; it lets deliverSystemMessage past its first check.
    _memoryPressureHandlerInstalled = true;
}

QCoro::Task<> PerformanceOptimizer::deliverSystemMessage(const QVariant& message)
{
    if (!_memoryPressureHandlerInstalled)
        co_return;
    // message is a reference, but it is read only before the first suspension. The type must match
    // exactly: another kind of map is ignored even with the right "type" inside.
    if (message.metaType().id() != QMetaType::QVariantMap)
        co_return;
    if (message.toMap().value(QStringLiteral("type")).toString() != QLatin1String("memoryPressure"))
        co_return;
    co_await _handleMemoryPressure();
}

QCoro::Task<> PerformanceOptimizer::_handleMemoryPressure()
{
    Console::print(QStringLiteral("⚠️ Memory pressure detected, performing cleanup"));
    ImageCache::instance().clear();
    // The cache is already cleared by now; the pause only delays completion for whoever awaits the
    // task.
    co_await Async::sleep(timings().memoryPressurePause);
}

void PerformanceOptimizer::setPlatformCacheClearer(PlatformCacheClearer clearer)
{
    platformCacheClearer() = clearer;
}

void PerformanceOptimizer::_performMemoryCleanup()
{
    ImageCache::instance().clearLiveImages();
    QPixmapCache::clear();
    // The hook is optional and runs only in this cleanup, not in the cache cleanup or on memory
    // pressure.
    if (PlatformCacheClearer clearer = platformCacheClearer())
        clearer();
}

void PerformanceOptimizer::_performCacheCleanup()
{
    ImageCache::instance().clear();
}
