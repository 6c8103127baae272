/*
 * Collects a record describing this computer and keeps it for later calls. collect() awaits the
 * two readers in turn, hashes their results and stores the record in _cachedInfo, from which later
 * calls get a copy. Each reader turns an exception into a missing value, so a failed command does
 * not stop the record from being built. setTimings affects only reads that start after it.
 */
#include "services/backend/DeviceFingerprint.h"

#include "platform/PlatformContext.h"
#include "platform/windows/FingerprintSources.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QNetworkInterface>
#include <QSysInfo>

std::optional<DeviceFingerprint::DeviceInfo> DeviceFingerprint::_cachedInfo;

namespace {

DeviceFingerprint::Timings& timings()
{
    static DeviceFingerprint::Timings value;
    return value;
}

QString applicationVersion()
{
    const QString version = QCoreApplication::applicationVersion();
    return version.isEmpty() ? QStringLiteral("unknown") : version;
}

} // namespace

Json DeviceFingerprint::DeviceInfo::toAuthPayload() const
{
    return Json{{"device_hash", JsonUtil::toStd(deviceHash)},
                {"device_name", JsonUtil::toStd(deviceName)},
                {"device_type", JsonUtil::toStd(deviceType)},
                {"device_info", deviceInfo}};
}

void DeviceFingerprint::setTimings(Timings value)
{
    timings() = value;
}

void DeviceFingerprint::clearCache()
{
    _cachedInfo.reset();
}

// The separator shows which part is missing: a GUID "a" alone hashes "a|", an address "a" alone
// "|a". Any change to this text changes the hash of existing devices.
QString DeviceFingerprint::hashOf(const std::optional<QString>& guid, const std::optional<QString>& mac)
{
    const QString text = guid.value_or(QString()) + '|' + mac.value_or(QString());
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex());
}

QCoro::Task<DeviceFingerprint::DeviceInfo> DeviceFingerprint::collect()
{
    if (_cachedInfo) {
        const DeviceInfo cached = *_cachedInfo; // a copy: returning the member itself would move from it
        co_return cached;
    }
    const std::optional<QString> guid = co_await _readMachineGuid();
    const std::optional<QString> mac = co_await _firstPhysicalMac();

    DeviceInfo info;
    info.deviceName = QSysInfo::machineHostName();
    info.deviceHash = hashOf(guid, mac);
    // The two flags tell the backend which parts went into the hash.
    info.deviceInfo = Json{{"os", JsonUtil::toStd(QSysInfo::prettyProductName())},
                           {"platform", "windows"},
                           {"app_version", JsonUtil::toStd(applicationVersion())},
                           {"has_machine_guid", guid.has_value()},
                           {"has_mac", mac.has_value()}};
    // Stored only after both waits, so a call that overlaps the first one does its own reading.
    _cachedInfo = info;
    co_return info;
}

QCoro::Task<std::optional<QString>> DeviceFingerprint::_readMachineGuid()
{
    try {
        const FingerprintSources sources(PlatformContext::current().commandRunner);
        // Awaiting here, instead of handing the inner task on, keeps sources alive in the
        // coroutine frame and lets the catch see failures raised after a suspension.
        co_return co_await sources.readMachineGuid(timings().commandTimeout);
    } catch (...) {
        co_return std::nullopt;
    }
}

QCoro::Task<std::optional<QString>> DeviceFingerprint::_firstPhysicalMac()
{
    try {
        // Without any network interface there is no address to find, so the command is not run.
        if (QNetworkInterface::allInterfaces().isEmpty())
            co_return std::nullopt;
        const FingerprintSources sources(PlatformContext::current().commandRunner);
        co_return co_await sources.readFirstPhysicalAddress(timings().commandTimeout);
    } catch (...) {
        co_return std::nullopt;
    }
}
