/*
 * Checks how the optimizer sets up and empties the process-wide image cache, using tiny images as
 * markers whose presence shows whether a cleanup ran. The cache and the optimizer outlive each
 * test: entries are cleared between tests, but initialization is never undone. Qt Test runs the
 * slots in declaration order, so the check of the uninitialized state has to stay ahead of every
 * test that initializes.
 */
#include "support/ConsoleCapture.h"
#include "support/TestCoro.h"
#include "support/TestRegistry.h"
#include "ui/shell/ImageCache.h"
#include "ui/shell/PerformanceOptimizer.h"

#include <QCoreApplication>
#include <QTest>
#include <QTimer>
#include <QVariantMap>

namespace {
QImage pixel()
{
    QImage image(1, 1, QImage::Format_ARGB32);
    image.fill(Qt::blue);
    return image;
}

// Finds only timers that are direct children of the application object and carry the name prefix,
// so a timer with another parent or name would go uncounted.
QList<QTimer*> optimizerTimers()
{
    QList<QTimer*> timers;
    for (QTimer* timer : QCoreApplication::instance()->findChildren<QTimer*>(Qt::FindDirectChildrenOnly)) {
        if (timer->objectName().startsWith("PerformanceOptimizer."))
            timers.append(timer);
    }
    return timers;
}

// The optimiser initialises once per process. The tests after initializeRunsOnce share that
// state; each makes sure of it, so that it also passes when run alone.
void ensureInitialized()
{
    ConsoleCapture quiet(false);
    PerformanceOptimizer::initialize();
}
} // namespace

class PerformanceOptimizerTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // One-minute periods keep the timers from emptying the cache between an insert and its
        // check in a short run.
        PerformanceOptimizer::setTimings({.memoryCleanupPeriod = Millis(60000),
                                          .cacheCleanupPeriod = Millis(60000),
                                          .memoryPressurePause = Millis(1)});
    }

    void cleanup() { ImageCache::instance().clear(); }

    // Reads a freshly constructed Timings, so the values set in initTestCase do not matter here.
    void defaultTimingsArePinned()
    {
        const PerformanceOptimizer::Timings defaults;
        QCOMPARE(defaults.memoryCleanupPeriod, Millis(300000));
        QCOMPARE(defaults.cacheCleanupPeriod, Millis(1800000));
        QCOMPARE(defaults.memoryPressurePause, Millis(100));
    }

    // The same message empties the cache once the optimizer is initialized, so this passes only
    // while no earlier slot has called initialize().
    void memoryPressureBeforeInitializeIsIgnored()
    {
        ImageCache::instance().insert("early", pixel());
        runTask(PerformanceOptimizer::deliverSystemMessage(QVariantMap{{"type", "memoryPressure"}}));
        QVERIFY(ImageCache::instance().contains("early"));
    }

    void initializeRunsOnce()
    {
        ConsoleCapture console(false);
        PerformanceOptimizer::initialize();
        PerformanceOptimizer::initialize();

        // Two timers after two calls: a second initialization that took effect would leave
        // duplicates.
        QCOMPARE(optimizerTimers().size(), 2);
        QCOMPARE(console.lines().count("🚀 Performance optimizer initialized"), 1);
        QVERIFY(console.contains("📸 Image cache configured: 100 images, 100MB"));
        QCOMPARE(ImageCache::instance().maximumSize(), 100);
        QCOMPARE(ImageCache::instance().maximumSizeBytes(), 104857600);
        for (QTimer* timer : optimizerTimers())
            QVERIFY(timer->isActive());
    }

    void onlyAMemoryPressureMapEmptiesTheCache_data()
    {
        QTest::addColumn<QVariant>("message");
        QTest::addColumn<bool>("emptied");
        QTest::newRow("memory pressure") << QVariant(QVariantMap{{"type", "memoryPressure"}}) << true;
        QTest::newRow("other type") << QVariant(QVariantMap{{"type", "lowBattery"}}) << false;
        // This row and the next carry the right word but not under a "type" key in a map, so the
        // cache must keep its entry.
        QTest::newRow("no map") << QVariant(QStringLiteral("memoryPressure")) << false;
        QTest::newRow("list") << QVariant(QVariantList{"memoryPressure"}) << false;
    }

    void onlyAMemoryPressureMapEmptiesTheCache()
    {
        QFETCH(QVariant, message);
        QFETCH(bool, emptied);
        ensureInitialized();
        ImageCache::instance().insert("flag", pixel());
        ConsoleCapture console(false);
        runTask(PerformanceOptimizer::deliverSystemMessage(message));
        QCOMPARE(!ImageCache::instance().contains("flag"), emptied);
        QCOMPARE(console.contains("⚠️ Memory pressure detected, performing cleanup"), emptied);
    }

    void periodicCleanupsEmptyTheCache()
    {
        ImageCache& cache = ImageCache::instance();
        // The returned handle has to stay alive in this variable: it is what sets "held" apart
        // from "idle", and the memory cleanup drops only the former.
        ImageCache::Image held = cache.insert("held", pixel());
        cache.insert("idle", pixel());
        PerformanceOptimizer::_performMemoryCleanup();
        QVERIFY(!cache.contains("held"));
        QVERIFY(cache.contains("idle"));
        PerformanceOptimizer::_performCacheCleanup();
        QCOMPARE(cache.currentSize(), 0);
    }

    void theCacheNeverPassesItsBounds()
    {
        ensureInitialized();
        ImageCache& cache = ImageCache::instance();
        for (int i = 0; i < 150; ++i)
            cache.insert(QString::number(i), pixel());
        // 150 one-pixel images take just 600 bytes, so the count limit alone evicts 50 of them.
        QCOMPARE(cache.currentSize(), 100);
        cache.clear();
        QImage large(2600, 2600, QImage::Format_ARGB32); // 27,040,000 bytes
        for (int i = 0; i < 5; ++i)
            cache.insert(QString::number(i), large);
        // Here the byte limit decides: three images take 81,120,000 bytes, while a fourth would
        // make 108,160,000 and pass 104,857,600.
        QCOMPARE(cache.currentSize(), 3);
        QVERIFY(cache.currentSizeBytes() <= 104857600);
    }
};

QV_REGISTER_TEST(PerformanceOptimizerTest)
#include "PerformanceOptimizerTest.moc"
