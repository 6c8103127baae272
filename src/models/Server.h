#pragma once

#include "base/DateTime.h"
#include "base/Json.h"

#include <QHashFunctions>
#include <QLocale>
#include <QString>
#include <functional>
#include <optional>

// One VPN node of the service. An aggregate, so a caller names the fields it gives:
//     Server{.id = "7", .name = "Tokyo", .host = "203.0.113.7", .vpnType = "vless"}
// Fields not given take the defaults below, which are also what fromJson gives for an empty
// map (except vlessTransport, which fromJson fills with "tcp").
//
// password, vlessUuid and hysteria2Password are credentials: toString leaves them out, they
// never go to a console line, and on disk they are stored only protected.
struct Server
{
    QString id;
    QString name;
    QString location;
    QString countryCode;
    QString city;
    QString country;
    QString host;
    qint64 port = 1194;
    QString protocol = QStringLiteral("OpenVPN");
    bool isActive = true;
    bool isFavorite = false;
    qint64 ping = 0;
    qint64 load = 0;
    bool isPremium = false;
    std::optional<QString> flagUrl;
    std::optional<double> latitude;
    std::optional<double> longitude;
    std::optional<QString> username;
    std::optional<QString> password;
    std::optional<QString> ovpnConfig;
    std::optional<DateTime> lastConnected;
    qint64 connectionCount = 0;
    std::optional<QString> vpnType = QStringLiteral("openvpn");
    std::optional<QString> vlessUuid;
    std::optional<QString> vlessPublicKey;
    std::optional<QString> vlessShortId;
    std::optional<QString> vlessSni;
    std::optional<QString> vlessFlow;
    std::optional<QString> vlessUrl;
    std::optional<QString> nameCn;
    qint64 activeConnections = 0;
    qint64 maxConnections = 200;
    std::optional<qint64> defaultSpeedLimit;
    std::optional<qint64> reducedSpeedLimit;
    std::optional<qint64> speedLimitThresholdGb;
    qint64 regionOnlineCount = 0;
    qint64 regionTotalConnections = 0;
    std::optional<QString> vlessTransport;
    std::optional<QString> vlessWsPath;
    std::optional<QString> vlessWsHost;
    std::optional<QString> xhttpPath;
    std::optional<QString> xhttpHost;
    std::optional<QString> hysteria2Password;
    std::optional<qint64> hysteria2Port;
    std::optional<QString> hysteria2Sni;
    std::optional<qint64> hysteria2UpMbps;
    std::optional<qint64> hysteria2DownMbps;
    std::optional<QString> hysteria2PortRange; // not kept in the server cache

    // Premium servers never get a per-server cap above this many Mbit/s.
    static constexpr qint64 premiumSpeedCapMbps = 40;

    // One entry of the backend's server list, or a decoded toJson map. Nothing (and the
    // reason, which never carries a value) on a format error; see models/JsonRecordReader.h.
    // Prints two "[Server.fromJson]" console lines about the premium flag.
    static std::optional<Server> fromJson(const Json& map, QString* error = nullptr);
    // All 48 keys in their fixed order; a field without a value is written as null.
    Json toJson() const;

    struct Changes
    {
        std::optional<qint64> activeConnections;
        std::optional<qint64> maxConnections;
        std::optional<QString> flagUrl;
        std::optional<QString> nameCn;
    };
    // A copy in which each given change replaces its field.
    Server copyWith(const Changes& changes) const;

    bool isHysteria2() const;
    bool isVless() const;
    QString displayProtocol() const;
    QString effectiveHysteria2Sni() const;
    qint64 effectiveHysteria2Port() const;
    QString flagImagePath() const;
    QString getLocalizedName(const QLocale& locale) const;
    // Identity and figures only: never a credential.
    QString toString() const;

    // Records are the same server when their ids are equal.
    friend bool operator==(const Server& a, const Server& b) { return a.id == b.id; }
    friend bool operator!=(const Server& a, const Server& b) { return !(a == b); }

private:
    static std::optional<qint64> _parseInt(const Json* value);
    // May give a non-finite number (a text such as "inf" or "1e999"); load rejects those.
    static std::optional<double> _parseDouble(const Json* value);
    static std::optional<bool> _parseBool(const Json* value);
};

inline size_t qHash(const Server& server, size_t seed = 0)
{
    return qHash(server.id, seed);
}

template <>
struct std::hash<Server>
{
    size_t operator()(const Server& server) const { return qHash(server.id); }
};
