#pragma once

#include <QString>

// The last lines of a log file, as the report copies them.
namespace LogTail {

inline constexpr int lineLimit = 500;
// A log larger than this is not copied whole into memory to find its last lines.
inline constexpr qint64 maximumBytes = 64 * 1024 * 1024;

// The file decoded as UTF-8 (invalid bytes replaced), split at "\n", the last lineLimit
// pieces joined by "\n". Throws std::runtime_error when the file cannot be read, is larger
// than maximumBytes, or is no plain file of its own (a link, a FIFO, a device, a folder).
QString read(const QString& path);

} // namespace LogTail
