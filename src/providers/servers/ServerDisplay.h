#pragma once

#include "models/Server.h"

#include <QHash>
#include <QList>
#include <QString>
#include <optional>
#include <random>

// Short display labels for servers ("Hong Kong 1", "香港2") and the automatic pick of a
// lightly loaded server. Stateless apart from the generator of the pick.
class ServerDisplay
{
public:
    // Server id -> base name plus its rank by id within that base name.
    static QHash<QString, QString> labels(const QList<Server>& servers, bool chinese);
    // One active, non-Hysteria 2 server whose load is within 0.1 of the lightest, at random.
    static std::optional<Server> leastLoaded(const QList<Server>& servers);

    // Tests make the random pick repeatable.
    static void seed(std::mt19937::result_type value);

    static QString _base(const Server& server, bool chinese);
    static double _load(const Server& server);
    // Ids compare as integers when both read as decimal integers, else by UTF-16 code units.
    static bool idLess(const QString& a, const QString& b);

private:
    static std::mt19937& _rng();
};
