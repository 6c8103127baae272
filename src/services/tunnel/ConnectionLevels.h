#pragma once

#include <QList>
#include <QString>
#include <optional>

// The four levels a connect runs through (the VPN controller, the account's facade, the tunnel
// service, the engine), each with the one flag pair it owns. Between two operations they must
// agree; a level that says "connected" over one that does not is the fault this check finds.
class ConnectionLevels
{
public:
    struct Level
    {
        QString name;
        bool busy = false;      // a connect or a disconnect of this level is under way
        bool connected = false; // this level says the tunnel is up
    };

    // Nothing while any level is busy, or when every level says the same; otherwise which
    // level disagrees with the one below it. Levels are given from the top down.
    [[nodiscard]] static std::optional<QString> violation(const QList<Level>& topDown);
};
