#pragma once

#include "models/Server.h"

#include <QList>
#include <QString>
#include <optional>

// Picks the servers of one country by their number of active connections. Country codes
// compare ignoring letter case; inactive servers are never candidates.
class SmartServerSelector
{
public:
    static std::optional<Server> getLeastLoadedServerByCountry(const QList<Server>& servers, const QString& countryCode);
    // The n-th least loaded (from 1) without excludedId; the most loaded when fewer remain.
    static std::optional<Server> getNthLeastLoadedServerByCountry(const QList<Server>& servers,
                                                                  const QString& countryCode, int n,
                                                                  const QString& excludedId);
    // The second least loaded other server, else the only other one; never the current one.
    static std::optional<Server> getReconnectServer(const QList<Server>& servers, const QString& countryCode,
                                                    const QString& currentId);

    static QList<Server> candidates(const QList<Server>& servers, const QString& countryCode);
};
