#pragma once

#include "base/DateTime.h"
#include "base/Json.h"
#include "models/Server.h"
#include "models/VpnStatus.h"

#include <QString>
#include <optional>

// The VPN controller's immutable snapshot of the tunnel. The controller starts with a
// default snapshot and replaces it through copyWith on every change; it is never stored.
class VpnConnection
{
public:
    // The fields a snapshot is made from; every other field holds a fixed value.
    struct Fields
    {
        VpnStatus status = VpnStatus::disconnected;
        std::optional<Server> connectedServer;
        std::optional<DateTime> connectionStartTime;
        std::optional<QString> publicIpAddress;
        std::optional<QString> vpnIpAddress;
        qint64 bytesReceived = 0;
        qint64 bytesSent = 0;
        std::optional<double> downloadSpeed; // bytes per second
        std::optional<double> uploadSpeed;
    };

    // What copyWith replaces; a field left out keeps its value. The server and the start
    // time can also be given as none, which clears them:
    //     snapshot.copyWith({.status = VpnStatus::disconnected,
    //                        .connectedServer = std::optional<Server>(),
    //                        .connectionStartTime = std::optional<DateTime>()})
    struct Changes
    {
        std::optional<VpnStatus> status;
        std::optional<std::optional<Server>> connectedServer;
        std::optional<std::optional<DateTime>> connectionStartTime;
        std::optional<QString> publicIpAddress;
        std::optional<QString> vpnIpAddress;
        std::optional<qint64> bytesReceived;
        std::optional<qint64> bytesSent;
        std::optional<double> downloadSpeed;
        std::optional<double> uploadSpeed;
    };

    VpnConnection() = default;
    explicit VpnConnection(Fields fields) : _fields(std::move(fields)) {}

    VpnConnection copyWith(const Changes& changes) const;

    QString id() const { return QStringLiteral("default"); }
    VpnStatus status() const { return _fields.status; }
    const std::optional<Server>& connectedServer() const { return _fields.connectedServer; }
    const std::optional<DateTime>& connectionStartTime() const { return _fields.connectionStartTime; }
    std::optional<DateTime> connectionEndTime() const { return std::nullopt; }
    std::optional<qint64> connectionDurationSeconds() const { return std::nullopt; }
    const std::optional<QString>& publicIpAddress() const { return _fields.publicIpAddress; }
    const std::optional<QString>& vpnIpAddress() const { return _fields.vpnIpAddress; }
    qint64 bytesReceived() const { return _fields.bytesReceived; }
    qint64 bytesSent() const { return _fields.bytesSent; }
    std::optional<QString> lastError() const { return std::nullopt; }
    qint64 reconnectAttempts() const { return 0; }
    bool isKillSwitchActive() const { return false; }
    QString protocol() const { return QStringLiteral("OpenVPN"); }
    qint64 port() const { return 1194; }
    std::optional<double> downloadSpeed() const { return _fields.downloadSpeed; }
    std::optional<double> uploadSpeed() const { return _fields.uploadSpeed; }
    std::optional<qint64> ping() const { return std::nullopt; }

    // "N/A" unless connected with a start time; else mm:ss under an hour, hh:mm:ss from one
    // hour on (reads Clock::current()).
    QString connectionTimeText() const;
    QString formattedDownloadSpeed() const;
    QString formattedUploadSpeed() const;
    // The 18 keys in their fixed order. The server's map carries its credentials: never log it.
    Json toJson() const;
    QString toString() const;

    static QString _formatDuration(qint64 seconds);
    static QString _formatSpeed(double bytesPerSecond);

private:
    Fields _fields;
};
