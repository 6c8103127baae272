/*
 * Maps each configuration path to an open hold and the bytes expected in the file. hold() opens,
 * checks and only then stores an entry; changeOf() by path repeats the same check on the stored
 * entry. The check first asks whether the held file is still the one at the path, then compares
 * its content.
 */
#include "services/engine/HeldEngineConfigurations.h"

#include "platform/FileHold.h"
#include "services/engine/EngineFileError.h"

#include <QDir>
#include <optional>

namespace {
// Brings spellings of one path to one key: on Windows "C:\app\bin\..\config.json" and
// "C:/app/config.json" meet. Letter case is kept, so it still tells keys apart.
QString key(const QString& path)
{
    return QDir::cleanPath(QDir::fromNativeSeparators(path));
}

// The whole file through the hold, and one byte more than expected at most: a longer file
// differs already.
std::optional<QByteArray> readThrough(FileHold& file, qint64 expectedSize)
{
    if (!file.rewind())
        return std::nullopt;
    QByteArray bytes(expectedSize + 1, Qt::Uninitialized);
    qint64 filled = 0;
    while (filled < bytes.size()) {
        // A read may return fewer bytes than asked for, so the loop goes on until the buffer is
        // full or a read gives zero, the end of the file.
        const qint64 got = file.read(bytes.data() + filled, bytes.size() - filled);
        if (got < 0)
            return std::nullopt;
        if (got == 0)
            break;
        filled += got;
    }
    bytes.truncate(filled);
    return bytes;
}
} // namespace

HeldEngineConfigurations::HeldEngineConfigurations() = default;

HeldEngineConfigurations::~HeldEngineConfigurations() = default;

void HeldEngineConfigurations::hold(const QString& path, const QByteArray& bytes)
{
    // The old entry goes first: emplace would not replace it, and its hold could refuse the new
    // one.
    release(path);
    QString error;
    Held held{FileHold::open(path, &error), bytes};
    if (!held.file)
        throw EngineFileError(QStringLiteral("Cannot hold %1: %2").arg(path, error).toStdString());
    // On a throw the local entry is destroyed with its hold, and the map stays without this path.
    if (const QString change = changeOf(held); !change.isEmpty())
        throw EngineFileError(change.toStdString());
    _held.emplace(key(path), std::move(held));
}

QString HeldEngineConfigurations::changeOf(const QString& path) const
{
    const auto found = _held.find(key(path));
    if (found == _held.end())
        return QStringLiteral("%1 is not the configuration this client wrote").arg(path);
    return changeOf(found->second);
}

QString HeldEngineConfigurations::changeOf(const Held& held)
{
    const QString& path = held.file->path();
    if (!held.file->isStillAtPath())
        return QStringLiteral("%1 was replaced after this client wrote it").arg(path);
    const std::optional<QByteArray> now = readThrough(*held.file, held.bytes.size());
    if (!now)
        return QStringLiteral("%1 cannot be read back").arg(path);
    if (*now != held.bytes)
        return QStringLiteral("%1 was changed after this client wrote it").arg(path);
    return {};
}

void HeldEngineConfigurations::release(const QString& path)
{
    _held.erase(key(path));
}

void HeldEngineConfigurations::releaseAll()
{
    _held.clear();
}
