#include "services/backend/DeviceFingerprint.h"

#include "platform/CommandRunner.h"
#include "platform/PlatformContext.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QNetworkInterface>
#include <QRegularExpression>
#include <QSysInfo>
#include <array>

std::optional<DeviceFingerprint::DeviceInfo> DeviceFingerprint::_cachedInfo;

namespace {

DeviceFingerprint::Timings& timings()
{
    static DeviceFingerprint::Timings value;
    return value;
}

constexpr std::array<const char*, 12> skippedAdapterTexts{
    "quorvia", "vethernet", "hyper-v", "virtual", "vmware", "vbox", "tap-", "tunnel", "loopback",
    "disconnected", "media disconnected", "n/a"};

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
    info.deviceInfo = Json{{"os", JsonUtil::toStd(QSysInfo::prettyProductName())},
                           {"platform", "windows"},
                           {"app_version", JsonUtil::toStd(applicationVersion())},
                           {"has_machine_guid", guid.has_value()},
                           {"has_mac", mac.has_value()}};
    _cachedInfo = info;
    co_return info;
}

QCoro::Task<std::optional<QString>> DeviceFingerprint::_readMachineGuid()
{
    try {
        const std::shared_ptr<CommandRunner> runner = PlatformContext::current().commandRunner;
        if (!runner)
            co_return std::nullopt;
        const QStringList args = QString("query|HKLM\\SOFTWARE\\Microsoft\\Cryptography|/v|MachineGuid").split('|');
        const CommandResult result = co_await runner->run(QString("reg"), args, timings().commandTimeout);
        if (result.exitCode != 0)
            co_return std::nullopt;
        static const QRegularExpression pattern(QStringLiteral("MachineGuid\\s+REG_SZ\\s+([0-9a-fA-F\\-]+)"));
        const QRegularExpressionMatch match = pattern.match(result.stdOutText());
        if (!match.hasMatch())
            co_return std::nullopt;
        co_return match.captured(1);
    } catch (...) {
        co_return std::nullopt;
    }
}

std::optional<QString> DeviceFingerprint::firstPhysicalMacIn(const QString& getmacOutput)
{
    static const QRegularExpression address(QStringLiteral("([0-9A-Fa-f]{2}[-:]){5}[0-9A-Fa-f]{2}"));
    for (const QString& rawLine : getmacOutput.split('\n')) {
        const QString line = rawLine.trimmed();
        if (line.isEmpty())
            continue;
        const QString lower = line.toLower();
        bool skipped = false;
        for (const char* text : skippedAdapterTexts)
            if (lower.contains(QLatin1String(text))) {
                skipped = true;
                break;
            }
        if (skipped)
            continue;
        const QRegularExpressionMatch match = address.match(line);
        if (match.hasMatch())
            return match.captured(0).toUpper().replace(':', '-');
    }
    return std::nullopt;
}

QCoro::Task<std::optional<QString>> DeviceFingerprint::_firstPhysicalMac()
{
    try {
        if (QNetworkInterface::allInterfaces().isEmpty())
            co_return std::nullopt;
        const std::shared_ptr<CommandRunner> runner = PlatformContext::current().commandRunner;
        if (!runner)
            co_return std::nullopt;
        const QStringList args = QString("/v /fo csv /nh").split(' ');
        const CommandResult result = co_await runner->run(QString("getmac"), args, timings().commandTimeout);
        if (result.exitCode != 0)
            co_return std::nullopt;
        co_return firstPhysicalMacIn(result.stdOutText());
    } catch (...) {
        co_return std::nullopt;
    }
}
