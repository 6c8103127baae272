/*
 * Builds the launch specifications, meaning program, arguments, working directory and environment,
 * for three engine processes; nothing is started here. The tun2socks options come from a separate
 * step that reads environment variables, brings the buffer sizes into one form and keeps the
 * default of an option when its value is missing or unusable.
 */
#include "services/EngineCommandLines.h"

#include <QRegularExpression>

LaunchSpec EngineCommandLines::xray(const QString& xrayPath, const QString& configPath, const QString& binDir)
{
    LaunchSpec spec;
    spec.program = xrayPath;
    spec.args = {QStringLiteral("run"), QStringLiteral("-c"), configPath};
    spec.workingDirectory = binDir;
    // Xray looks for its geoip and geosite data files in this directory.
    spec.environment.insert(QStringLiteral("XRAY_LOCATION_ASSET"), binDir);
    return spec;
}

LaunchSpec EngineCommandLines::hysteria(const QString& hysteriaPath, const QString& yamlPath, const QString& binDir,
                                        bool firstStart)
{
    LaunchSpec spec;
    spec.program = hysteriaPath;
    spec.args = {QStringLiteral("client"), QStringLiteral("-c"), yamlPath};
    spec.workingDirectory = binDir;
    if (firstStart)
        spec.environment.insert(QStringLiteral("HYSTERIA_LOG_LEVEL"), QStringLiteral("info"));
    return spec;
}

LaunchSpec EngineCommandLines::tun2socks(const QString& tun2socksPath, const QString& binDir, int upstreamPort,
                                         const Tun2socksOptions& options)
{
    LaunchSpec spec;
    spec.program = tun2socksPath;
    spec.workingDirectory = binDir;
    spec.args = {QStringLiteral("-device"), QStringLiteral("tun://Quorvia-tun"),
                 QStringLiteral("-proxy"), QStringLiteral("socks5://127.0.0.1:%1").arg(upstreamPort),
                 QStringLiteral("-loglevel"), QStringLiteral("info")};
    // A missing or non-positive MTU leaves the flag out, so tun2socks uses its own default.
    if (options.mtu && *options.mtu > 0)
        spec.args << QStringLiteral("-mtu") << QString::number(*options.mtu);
    if (options.tcpAutoTuning)
        spec.args << QStringLiteral("-tcp-auto-tuning");
    spec.args << QStringLiteral("-tcp-rcvbuf") << options.tcpRcvBuf;
    spec.args << QStringLiteral("-tcp-sndbuf") << options.tcpSndBuf;
    return spec;
}

EngineCommandLines::Tun2socksOptions EngineCommandLines::tun2socksOptionsFromEnvironment()
{
    Tun2socksOptions options;
    bool ok = false;
    const int mtu = qEnvironmentVariable("QV_TUN_MTU").trimmed().toInt(&ok);
    if (ok && mtu > 0)
        options.mtu = mtu;
    // Only the exact text 0 turns it off; an unset variable reads as empty and leaves it on.
    options.tcpAutoTuning = qEnvironmentVariable("QV_TUN2SOCKS_TCP_AUTOTUNING") != QLatin1String("0");
    auto fromEnvironment = [](const char* name) -> std::optional<QString> {
        if (!qEnvironmentVariableIsSet(name))
            return std::nullopt;
        return qEnvironmentVariable(name);
    };
    // Normalizing must come first, because the cap recognises a unit only as a single letter right
    // after the digits. For example, "32 MB" becomes 32m and then 16m.
    if (const auto rcv = clampTun2socksRcvBuf(normalizeTun2socksSize(fromEnvironment("QV_TUN2SOCKS_TCP_RCVBUF"))))
        options.tcpRcvBuf = *rcv;
    if (const auto snd = normalizeTun2socksSize(fromEnvironment("QV_TUN2SOCKS_TCP_SNDBUF")))
        options.tcpSndBuf = *snd;
    return options;
}

// Reduces a size to digits plus an optional lower-case k, m or g: " 512 KiB " gives 512k and
// 4194304 stays as it is. Empty text, a minus sign, a fraction such as 1.5m or an unknown unit
// gives no value, and the caller keeps its default.
std::optional<QString> EngineCommandLines::normalizeTun2socksSize(const std::optional<QString>& text)
{
    if (!text)
        return std::nullopt;
    const QString value = text->trimmed();
    if (value.isEmpty() || value.contains('-'))
        return std::nullopt;
    static const QRegularExpression bytesOnly(QStringLiteral("^(\\d+)$"));
    static const QRegularExpression unitLetter(QStringLiteral("^(\\d+)\\s*([kKmMgG])\\s*([iI]?[bB])?$"));
    static const QRegularExpression unitWord(QStringLiteral("^(\\d+)\\s*(kb|mb|gb)$"),
                                             QRegularExpression::CaseInsensitiveOption);
    if (const auto match = bytesOnly.match(value); match.hasMatch())
        return match.captured(1);
    if (const auto match = unitLetter.match(value); match.hasMatch())
        return match.captured(1) + match.captured(2).toLower();
    if (const auto match = unitWord.match(value); match.hasMatch())
        return match.captured(1) + match.captured(2).left(1).toLower();
    return std::nullopt;
}

// Holds sizes in m and g to 16m: 8m passes unchanged, while 64m and 1g come back as 16m.
std::optional<QString> EngineCommandLines::clampTun2socksRcvBuf(const std::optional<QString>& size)
{
    if (!size)
        return std::nullopt;
    static const QRegularExpression withUnit(QStringLiteral("^(\\d+)([kmgKMG])$"));
    const auto match = withUnit.match(*size);
    if (!match.hasMatch())
        return size;
    const QString unit = match.captured(2).toLower();
    if (unit == QLatin1String("g"))
        return QStringLiteral("16m");
    if (unit == QLatin1String("m")) {
        bool ok = false;
        const qulonglong number = match.captured(1).toULongLong(&ok);
        // A digit string too long for 64 bits fails to convert and is treated as above the cap.
        if (!ok || number > 16)
            return QStringLiteral("16m");
    }
    return size;
}
