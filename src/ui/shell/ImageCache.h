#pragma once

#include <QImage>
#include <QString>
#include <list>
#include <memory>
#include <unordered_map>

// The decoded images the views show (flags, logos, QR codes), kept by key with two bounds:
// entries and bytes. The least recently used entry leaves first when a bound is passed.
// Images are handed out as shared handles; an entry whose handle is still held elsewhere is
// "live": the cache may forget it (clearLiveImages) while its users keep their copy.
class ImageCache
{
public:
    using Image = std::shared_ptr<const QImage>;

    static ImageCache& instance(); // the process-wide cache of the views

    int maximumSize() const { return _maximumSize; }
    qint64 maximumSizeBytes() const { return _maximumSizeBytes; }
    // Lowering a bound evicts at once.
    void setMaximumSize(int entries);
    void setMaximumSizeBytes(qint64 bytes);

    // The cached image, marked as most recently used; null when absent.
    Image find(const QString& key);
    // Caches the image under key (replacing an older one) and returns its handle. An image
    // larger than the byte bound is handed back without being kept.
    Image insert(const QString& key, const QImage& image);
    bool contains(const QString& key) const { return _entries.count(key) > 0; }

    // Forgets every entry.
    void clear();
    // Forgets the entries that are still held outside the cache.
    void clearLiveImages();

    int currentSize() const { return int(_entries.size()); }
    qint64 currentSizeBytes() const { return _currentSizeBytes; }
    int liveImageCount() const;

private:
    struct Entry
    {
        Image image;
        qint64 bytes = 0;
        std::list<QString>::iterator recency;
    };

    void remove(const QString& key);
    void evictToBounds();

    int _maximumSize = 1000;
    qint64 _maximumSizeBytes = 100LL << 20;
    qint64 _currentSizeBytes = 0;
    std::list<QString> _recency; // most recent first
    std::unordered_map<QString, Entry> _entries;
};
