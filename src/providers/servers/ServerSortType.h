#pragma once

#include <QString>
#include <optional>

// The order of the filtered server list; the index is what the preference stores.
enum class ServerSortType { name = 0, country = 1, ping = 2, load = 3, favorites = 4 };

namespace ServerSortTypes {
// Nothing for an index outside 0 to 4.
std::optional<ServerSortType> fromIndex(qint64 index);
// "ServerSortType.name", ...
QString text(ServerSortType type);
} // namespace ServerSortTypes
