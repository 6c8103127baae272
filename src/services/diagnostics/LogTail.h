#pragma once

#include <QString>

// The last lines of a log file, as the report copies them.
namespace LogTail {

inline constexpr int lineLimit = 500;

// The file decoded as UTF-8 (invalid bytes replaced), split at "\n", the last lineLimit
// pieces joined by "\n". Throws std::runtime_error when the file cannot be read.
QString read(const QString& path);

} // namespace LogTail
