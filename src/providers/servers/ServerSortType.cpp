/*
 * Maps a stored sort index to a ServerSortType and a type to its text; both depend on values
 * running 0 to 4 without gaps.
 */
#include "providers/servers/ServerSortType.h"

std::optional<ServerSortType> ServerSortTypes::fromIndex(qint64 index)
{
    if (index < 0 || index > 4)
        return std::nullopt;
    return ServerSortType(index);
}

QString ServerSortTypes::text(ServerSortType type)
{
    static const char* const names[] = {"name", "country", "ping", "load", "favorites"};
    return QStringLiteral("ServerSortType.") + QLatin1String(names[int(type)]);
}
