#pragma once

#include <QString>
#include <QStringList>

// Reads the text of the China address list ("assets/data/chnroute.txt"): one IPv4 CIDR a line,
// "#" comments, blank lines and CRLF line ends allowed. A line that is no CIDR (octet above 255,
// prefix above 32, host bits set, any other text) is left out, and so is a block wider than a
// /8, which would send most of the Internet around the tunnel; so is a range that repeats one
// before it or lies inside another, which adds no route.
class ChinaAddressList
{
public:
    struct Contents
    {
        QStringList cidrs; // in the list's order
        int malformed = 0;
        int tooWide = 0;
        int covered = 0;
    };

    static constexpr int widestPrefix = 8;

    static Contents read(const QString& text);
};
