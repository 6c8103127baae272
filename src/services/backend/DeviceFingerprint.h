#pragma once

#include "base/Json.h"
#include "base/Timings.h"

#include <QCoroTask>
#include <QString>
#include <optional>

// A stable identity of this computer for the backend's device accounting: the device hash is
// the SHA-256 of the Windows machine GUID and the first physical network address, so it
// survives reinstalls of the client. Built once per process and cached.
class DeviceFingerprint
{
public:
    struct Timings
    {
        Millis commandTimeout{3000}; // reg.exe and getmac.exe, each
    };

    // The fingerprint record (named apart from the account answers' device record).
    struct DeviceInfo
    {
        QString deviceHash; // 64 lower-case hex digits
        QString deviceName; // the host name
        QString deviceType = QStringLiteral("desktop");
        Json deviceInfo = Json::object(); // "os", "platform", "app_version", "has_machine_guid", "has_mac"

        // "device_hash", "device_name", "device_type", "device_info", in this order.
        Json toAuthPayload() const;
        friend bool operator==(const DeviceInfo&, const DeviceInfo&) = default;
    };

    static QCoro::Task<DeviceInfo> collect();
    static QCoro::Task<std::optional<QString>> _readMachineGuid();
    static QCoro::Task<std::optional<QString>> _firstPhysicalMac();

    // SHA-256 of "<guid>|<mac>" (each empty when missing) as lower-case hex.
    static QString hashOf(const std::optional<QString>& guid, const std::optional<QString>& mac);

    static void setTimings(Timings timings);
    // Forgets the cached record (tests start each case afresh).
    static void clearCache();

private:
    static std::optional<DeviceInfo> _cachedInfo;
};
