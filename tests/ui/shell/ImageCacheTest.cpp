/*
 * Checks how ImageCache keeps to its two bounds, a number of entries and a number of bytes, and
 * what it does with images that are still held outside. Each test builds its own cache and fills
 * it with images of known size, so the expected byte counts can be worked out by hand.
 */
#include "support/TestRegistry.h"
#include "ui/shell/ImageCache.h"

#include <QTest>

namespace {
// 10 x 10 ARGB32: 400 bytes.
QImage smallImage()
{
    // Four bytes a pixel: 10 x 10 x 4 = 400.
    QImage image(10, 10, QImage::Format_ARGB32);
    image.fill(Qt::red);
    return image;
}
} // namespace

class ImageCacheTest : public QObject
{
    Q_OBJECT

private slots:
    void keepsTheEntryBoundLeastRecentlyUsedFirst()
    {
        ImageCache cache;
        cache.setMaximumSize(2);
        cache.insert("a", smallImage());
        cache.insert("b", smallImage());
        // A lookup counts as a use. Without it "a" would be the oldest entry and would go in place
        // of "b" when "c" arrives.
        QVERIFY(cache.find("a")); // a is now the most recent
        cache.insert("c", smallImage());
        QCOMPARE(cache.currentSize(), 2);
        QVERIFY(cache.contains("a"));
        QVERIFY(!cache.contains("b"));
        QVERIFY(cache.contains("c"));
    }

    void keepsTheByteBound()
    {
        ImageCache cache;
        // Two images take 800 bytes; a third would make 1200, so one has to go.
        cache.setMaximumSizeBytes(1000);
        cache.insert("a", smallImage());
        cache.insert("b", smallImage());
        cache.insert("c", smallImage());
        QCOMPARE(cache.currentSize(), 2);
        QCOMPARE(cache.currentSizeBytes(), 800);

        // 100 x 100 x 4 = 40000 bytes, more than the whole bound. The cache must not empty itself
        // to make room that could never be enough, so the other two entries stay.
        const auto big = cache.insert("big", QImage(100, 100, QImage::Format_ARGB32));
        QVERIFY(big); // handed back, not kept
        QVERIFY(!cache.contains("big"));
        QCOMPARE(cache.currentSizeBytes(), 800);

        // A lower bound takes effect at once, not at the next insert: 800 bytes exceed 500, and
        // dropping one image leaves 400.
        cache.setMaximumSizeBytes(500);
        QCOMPARE(cache.currentSize(), 1);
        QVERIFY(cache.currentSizeBytes() <= 500);
    }

    void replacingAKeyCountsItsBytesOnce()
    {
        ImageCache cache;
        cache.insert("a", smallImage());
        // The old image's 400 bytes have to be taken off before the new ones are added, or the sum
        // would drift to 800 for a single entry.
        cache.insert("a", smallImage());
        QCOMPARE(cache.currentSize(), 1);
        QCOMPARE(cache.currentSizeBytes(), 400);
    }

    void clearLiveImagesForgetsOnlyHeldEntries()
    {
        ImageCache cache;
        // Keeping the returned handle is what makes an entry live; the handle of "idle" is dropped
        // at once, so the count is one.
        ImageCache::Image held = cache.insert("held", smallImage());
        cache.insert("idle", smallImage());
        QCOMPARE(cache.liveImageCount(), 1);

        cache.clearLiveImages();
        QVERIFY(!cache.contains("held"));
        QVERIFY(cache.contains("idle"));
        QCOMPARE(held->width(), 10); // the user's copy stays usable
        QCOMPARE(cache.currentSizeBytes(), 400);

        cache.clear();
        QCOMPARE(cache.currentSize(), 0);
        QCOMPARE(cache.currentSizeBytes(), 0);
    }
};

QV_REGISTER_TEST(ImageCacheTest)
#include "ImageCacheTest.moc"
