#pragma once

#include "base/Timings.h"
#include "models/Server.h"

#include <QCoroTask>
#include <QList>
#include <QString>
#include <optional>

class VpnProvider;

// The tunnel opened before sign-in where the backend cannot be reached directly: the first of
// two built-in VLESS/REALITY servers that accepts a TCP connection is connected through the
// controller's ordinary connect. Holds no state.
class TempVpnConnector
{
public:
    // The built-in servers' values, from the build configuration (tests pass their own).
    struct BuiltInServers
    {
        QString firstHost;
        QString firstSni;
        QString secondHost;
        QString secondSni;
        QString vlessId;
        QString publicKey;
        QString shortId;
        qint64 port = 443;

        static BuiltInServers fromBuildConfig();
    };

    struct Timings
    {
        Millis reachTimeout{4000};
    };

    // Nothing when a tunnel is up afterwards (or was before); otherwise the text for the user.
    static QCoro::Task<std::optional<QString>> connect(VpnProvider* controller);
    static QCoro::Task<std::optional<QString>> connect(VpnProvider* controller, BuiltInServers servers,
                                                       Timings timings);
    // The two servers in the order they are tried, built anew on each use.
    static QList<Server> candidates(const BuiltInServers& servers);
    static Server _japan1(const QString& host, const QString& sni, const BuiltInServers& servers);
    // Whether a TCP connection to the server opens within the time-out.
    static QCoro::Task<bool> _reachable(Server server, Millis timeout);

    // How the log names a built-in server (index from 0).
    static QString candidateLabel(int index);
    static QString noServerReachableText();
    static QString connectFailedText();
};
