/*
 * Produces new tunnel snapshots from old ones and renders a snapshot as display text or JSON.
 * copyWith works on a copy of the fields, so the snapshot it is called on stays as it was. The
 * elapsed time is not stored: connectionTimeText computes it from the start time and the clock at
 * each call, then hands it to _formatDuration.
 */
#include "models/VpnConnection.h"

#include "base/Clock.h"
#include "models/JsonRecordWriter.h"

namespace {
QString twoDigits(qint64 value)
{
    // Pads but does not cut: 7 gives "07" and 100 stays "100".
    return QString::number(value).rightJustified(2, '0');
}
} // namespace

VpnConnection VpnConnection::copyWith(const Changes& changes) const
{
    Fields next = _fields;
    if (changes.status)
        next.status = *changes.status;
    // Two optionals are nested here. The outer one says whether to change the field, and the inner
    // one is the new content, so an inner none passes the test and clears the server. The start
    // time works alike.
    if (changes.connectedServer)
        next.connectedServer = *changes.connectedServer;
    if (changes.connectionStartTime)
        next.connectionStartTime = *changes.connectionStartTime;
    // A single optional cannot tell "leave" from "clear", so copyWith can replace an address but
    // not remove it. The speeds behave the same; to show no traffic, give 0.0.
    if (changes.publicIpAddress)
        next.publicIpAddress = changes.publicIpAddress;
    if (changes.vpnIpAddress)
        next.vpnIpAddress = changes.vpnIpAddress;
    if (changes.bytesReceived)
        next.bytesReceived = *changes.bytesReceived;
    if (changes.bytesSent)
        next.bytesSent = *changes.bytesSent;
    if (changes.downloadSpeed)
        next.downloadSpeed = changes.downloadSpeed;
    if (changes.uploadSpeed)
        next.uploadSpeed = changes.uploadSpeed;
    return VpnConnection(std::move(next));
}

QString VpnConnection::_formatDuration(qint64 seconds)
{
    // A clock set back leaves a start time in the future: show zero, not negative parts.
    seconds = std::max<qint64>(seconds, 0);
    // For 3725 seconds this is 1 hour, then 3725 / 60 % 60 = 2 minutes and 3725 % 60 = 5 seconds,
    // giving "01:02:05"; 125 seconds gives "02:05".
    const qint64 hours = seconds / 3600;
    const QString minutesAndSeconds = twoDigits(seconds / 60 % 60) + ':' + twoDigits(seconds % 60);
    return hours > 0 ? twoDigits(hours) + ':' + minutesAndSeconds : minutesAndSeconds;
}

QString VpnConnection::_formatSpeed(double bytesPerSecond)
{
    // Steps are powers of 1024: 1536 gives "1.5KB/s" and 1048576 gives "1.0MB/s". Larger values
    // stay in MB/s.
    if (bytesPerSecond < 1024)
        return QString::number(bytesPerSecond, 'f', 1) + "B/s";
    if (bytesPerSecond < 1048576)
        return QString::number(bytesPerSecond / 1024, 'f', 1) + "KB/s";
    return QString::number(bytesPerSecond / 1048576, 'f', 1) + "MB/s";
}

QString VpnConnection::connectionTimeText() const
{
    // The status is tested as well because a start time may still be set in a snapshot that is no
    // longer connected.
    if (!_fields.connectionStartTime || _fields.status != VpnStatus::connected)
        return QStringLiteral("N/A");
    const qint64 elapsedMicroseconds = _fields.connectionStartTime->microsecondsTo(Clock::current().now());
    return _formatDuration(elapsedMicroseconds / 1000000);
}

QString VpnConnection::formattedDownloadSpeed() const
{
    // A speed not yet measured shows as "0.0B/s", the same as an idle tunnel.
    return _formatSpeed(_fields.downloadSpeed.value_or(0.0));
}

QString VpnConnection::formattedUploadSpeed() const
{
    return _formatSpeed(_fields.uploadSpeed.value_or(0.0));
}

Json VpnConnection::toJson() const
{
    Json json = Json::object();
    json["id"] = JsonUtil::toStd(id());
    json["status"] = JsonUtil::toStd(vpnStatusName(_fields.status));
    json["connected_server"] = _fields.connectedServer ? _fields.connectedServer->toJson() : Json(nullptr);
    // Always the local time without a zone designator, also when the start was given in UTC.
    const std::optional<DateTime> start = _fields.connectionStartTime
                                              ? std::optional<DateTime>(_fields.connectionStartTime->toLocal())
                                              : std::nullopt;
    json["connection_start_time"] = JsonWrite::dateTime(start);
    // The constants here repeat what the header's fixed accessors return, such as port 1194;
    // change both together.
    json["connection_end_time"] = nullptr;
    json["connection_duration"] = nullptr;
    json["public_ip_address"] = JsonWrite::text(_fields.publicIpAddress);
    json["vpn_ip_address"] = JsonWrite::text(_fields.vpnIpAddress);
    json["bytes_received"] = _fields.bytesReceived;
    json["bytes_sent"] = _fields.bytesSent;
    json["last_error"] = nullptr;
    json["reconnect_attempts"] = 0;
    json["is_kill_switch_active"] = false;
    json["protocol"] = "OpenVPN";
    json["port"] = 1194;
    json["download_speed"] = JsonWrite::value(_fields.downloadSpeed);
    json["upload_speed"] = JsonWrite::value(_fields.uploadSpeed);
    json["ping"] = nullptr;
    return json;
}

QString VpnConnection::toString() const
{
    // Only the server's name goes into this text, not its full map as in toJson.
    const QString server = _fields.connectedServer ? _fields.connectedServer->name : QStringLiteral("null");
    return "VpnConnection(id: " + id() + ", status: " + vpnStatusText(_fields.status) + ", server: " + server + ")";
}
