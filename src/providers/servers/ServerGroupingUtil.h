#pragma once

#include "models/Server.h"

#include <QList>
#include <QString>
#include <utility>

// Groups servers by country and builds one representative per country for the grouped list.
class ServerGroupingUtil
{
public:
    // Country code -> its active servers, fewest active connections first; codes in order of
    // first appearance.
    using CountryGroups = QList<std::pair<QString, QList<Server>>>;

    static CountryGroups groupServersByCountry(const QList<Server>& servers);
    // The least busy server of the group carrying the whole group's connection figures.
    // Throws std::invalid_argument for an empty list.
    static Server createRepresentativeServer(const QList<Server>& servers);
    // One representative per country, premium ones first, then by country name.
    static QList<Server> getRepresentativeServers(const QList<Server>& servers);
};
