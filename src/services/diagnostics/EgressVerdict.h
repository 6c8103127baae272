#pragma once

#include <QString>
#include <QStringList>
#include <optional>

// Judges the routing from the two public-address views: the address the world sees (foreign)
// and the one a mainland-China service sees.
class EgressVerdict
{
public:
    struct Inputs
    {
        bool connected = false;
        QString routingMode;          // "smart", else global
        QString foreignAddress;
        QString chinaAddress;
        std::optional<QString> host;  // the engine's current server, none without one
        bool chinaRoutesInstalling = false;
    };

    static QStringList lines(const Inputs& inputs);
};
