/*
 * Keeps a map from key to entry in step with a list of keys, most recently used first. Each entry
 * holds the iterator of its own list node, so neither a lookup nor a removal searches the list.
 * Kept insertions and changed bounds end in evictToBounds, which drops keys from the back until
 * both bounds hold.
 */
#include "ui/shell/ImageCache.h"

#include <algorithm>
#include <vector>

ImageCache& ImageCache::instance()
{
    static ImageCache cache;
    return cache;
}

void ImageCache::setMaximumSize(int entries)
{
    _maximumSize = std::max(0, entries);
    evictToBounds();
}

void ImageCache::setMaximumSizeBytes(qint64 bytes)
{
    _maximumSizeBytes = std::max<qint64>(0, bytes);
    evictToBounds();
}

ImageCache::Image ImageCache::find(const QString& key)
{
    const auto it = _entries.find(key);
    if (it == _entries.end())
        return nullptr;
    // Splicing moves the node without invalidating iterators, so the one stored in the entry stays
    // good.
    _recency.splice(_recency.begin(), _recency, it->second.recency);
    return it->second.image;
}

ImageCache::Image ImageCache::insert(const QString& key, const QImage& image)
{
    // The older image goes first, so it is gone even when the new one turns out too large to keep.
    remove(key);
    auto handle = std::make_shared<const QImage>(image);
    const qint64 bytes = image.sizeInBytes();
    if (bytes > _maximumSizeBytes || _maximumSize == 0)
        return handle;
    _recency.push_front(key);
    _entries.emplace(key, Entry{handle, bytes, _recency.begin()});
    _currentSizeBytes += bytes;
    // The new entry is at the front and fits both bounds alone, so eviction stops before it. With
    // the default 104857600 bytes, twelve images of 8294400 bytes fit; a thirteenth pushes out the
    // oldest.
    evictToBounds();
    return handle;
}

void ImageCache::clear()
{
    _entries.clear();
    _recency.clear();
    _currentSizeBytes = 0;
}

void ImageCache::clearLiveImages()
{
    // Keys are collected first because remove erases from the map this loop walks.
    std::vector<QString> live;
    for (const auto& [key, entry] : _entries) {
        if (entry.image.use_count() > 1)
            live.push_back(key);
    }
    for (const QString& key : live)
        remove(key);
}

int ImageCache::liveImageCount() const
{
    return int(std::count_if(_entries.begin(), _entries.end(),
                             [](const auto& item) { return item.second.image.use_count() > 1; }));
}

void ImageCache::remove(const QString& key)
{
    const auto it = _entries.find(key);
    if (it == _entries.end())
        return;
    _currentSizeBytes -= it->second.bytes;
    // The key may be a reference into this very list node, as when evictToBounds passes the last
    // one, so the map entry is then erased by iterator and not by key.
    _recency.erase(it->second.recency);
    _entries.erase(it);
}

void ImageCache::evictToBounds()
{
    while (!_recency.empty() && (currentSize() > _maximumSize || _currentSizeBytes > _maximumSizeBytes))
        remove(_recency.back());
}
