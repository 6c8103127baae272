#pragma once

#include "models/Server.h"

#include <QCoroTask>
#include <QList>
#include <QString>
#include <functional>
#include <optional>

// The replacement for a server that did not answer the pre-connect ping: the fastest server
// of the list that can be pinged over TCP and carries what a connect needs.
namespace ReachableServerSearch {

// Milliseconds to open a TCP connection to host and port; -1 when it does not open.
using Ping = std::function<QCoro::Task<int>(QString host, int port)>;

// Skips the failed server, servers without a host, Hysteria 2 servers and VLESS servers
// without a user id; pings the rest one after another. Of equal times the earlier wins.
QCoro::Task<std::optional<Server>> findBest(QList<Server> servers, QString failedServerId, Ping ping);

// Whether the search may ping this server at all.
bool isCandidate(const Server& server, const QString& failedServerId);

} // namespace ReachableServerSearch
