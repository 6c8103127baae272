#pragma once

#include <QString>

// The warning the home and server tabs show when the backend answered with only one or two
// servers: usually a sign that the list was cut short on the way.
class ShortServerListWarning
{
public:
    // Only for one or two servers, never while the list loads.
    static bool shows(bool isLoading, int serverCount);
    static QString title(int serverCount);
};
