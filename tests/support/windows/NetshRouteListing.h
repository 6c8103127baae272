#pragma once

#include <QString>

// What "netsh interface ipv4 show route" prints, as Windows does (CRLF): its heading, then the
// rows given, each ending in "\r\n".
namespace NetshRouteListing {

inline QString withRows(const QString& rows)
{
    return "\r\nPublish  Type      Met  Prefix                    Idx  Gateway/Interface Name\r\n"
           "-------  --------  ---  ------------------------  ---  ------------------------\r\n"
        + rows;
}

} // namespace NetshRouteListing
