/*
 * Builds the launch requests for the three outside engines and reads the tun2socks tuning from the
 * environment. The tuning travels as a Tun2socksOptions value: tun2socksOptionsFromEnvironment
 * starts from the struct's defaults and overwrites only what parses, and tun2socks turns the
 * result into arguments. Buffer sizes are normalized first and the receive size is then clamped,
 * an order the clamp depends on. Nothing is kept between calls except the compiled patterns.
 */
#include "services/engine/EngineCommandLines.h"

#include <QRegularExpression>

LaunchRequest EngineCommandLines::xray(const QString& xrayPath, const QString& configPath, const QString& binDir)
{
    LaunchRequest launchRequest;
    launchRequest.program = xrayPath;
    launchRequest.args = {QStringLiteral("run"), QStringLiteral("-c"), configPath};
    launchRequest.workingDirectory = binDir;
    launchRequest.environment.insert(QStringLiteral("XRAY_LOCATION_ASSET"), binDir);
    return launchRequest;
}

LaunchRequest EngineCommandLines::hysteria(const QString& hysteriaPath, const QString& yamlPath, const QString& binDir,
                                        bool firstStart)
{
    LaunchRequest launchRequest;
    launchRequest.program = hysteriaPath;
    launchRequest.args = {QStringLiteral("client"), QStringLiteral("-c"), yamlPath};
    launchRequest.workingDirectory = binDir;
    if (firstStart)
        launchRequest.environment.insert(QStringLiteral("HYSTERIA_LOG_LEVEL"), QStringLiteral("info"));
    return launchRequest;
}

LaunchRequest EngineCommandLines::tun2socks(const QString& tun2socksPath, const QString& binDir, int upstreamPort,
                                         const Tun2socksOptions& options)
{
    LaunchRequest launchRequest;
    launchRequest.program = tun2socksPath;
    launchRequest.workingDirectory = binDir;
    launchRequest.args = {QStringLiteral("-device"), QStringLiteral("tun://Quorvia-tun"),
                 QStringLiteral("-proxy"), QStringLiteral("socks5://127.0.0.1:%1").arg(upstreamPort),
                 QStringLiteral("-loglevel"), QStringLiteral("info")};
    // Without a positive MTU the flag is left out altogether, so tun2socks applies its own
    // default.
    if (options.mtu && *options.mtu > 0)
        launchRequest.args << QStringLiteral("-mtu") << QString::number(*options.mtu);
    if (options.tcpAutoTuning)
        launchRequest.args << QStringLiteral("-tcp-auto-tuning");
    // Sizes go in as they stand; parsing and the cap are applied only in
    // tun2socksOptionsFromEnvironment, so options filled in elsewhere must already hold valid
    // text.
    launchRequest.args << QStringLiteral("-tcp-rcvbuf") << options.tcpRcvBuf;
    launchRequest.args << QStringLiteral("-tcp-sndbuf") << options.tcpSndBuf;
    return launchRequest;
}

EngineCommandLines::Tun2socksOptions EngineCommandLines::tun2socksOptionsFromEnvironment()
{
    Tun2socksOptions options;
    bool ok = false;
    const int mtu = qEnvironmentVariable("QV_TUN_MTU").trimmed().toInt(&ok);
    // Text that is no number, zero or a negative value leaves mtu empty.
    if (ok && mtu > 0)
        options.mtu = mtu;
    // Only the exact text "0" turns auto-tuning off; an unset variable reads as an empty string
    // and keeps it on.
    options.tcpAutoTuning = qEnvironmentVariable("QV_TUN2SOCKS_TCP_AUTOTUNING") != QLatin1String("0");
    auto fromEnvironment = [](const char* name) -> std::optional<QString> {
        if (!qEnvironmentVariableIsSet(name))
            return std::nullopt;
        return qEnvironmentVariable(name);
    };
    // The clamp recognizes only digits followed directly by one unit letter, the form normalizing
    // produces: "32 MB" becomes "32m" and then "16m". An unusable value yields nothing and the
    // default stays.
    if (const auto rcv = clampTun2socksRcvBuf(normalizeTun2socksSize(fromEnvironment("QV_TUN2SOCKS_TCP_RCVBUF"))))
        options.tcpRcvBuf = *rcv;
    if (const auto snd = normalizeTun2socksSize(fromEnvironment("QV_TUN2SOCKS_TCP_SNDBUF")))
        options.tcpSndBuf = *snd;
    return options;
}

std::optional<QString> EngineCommandLines::normalizeTun2socksSize(const std::optional<QString>& text)
{
    if (!text)
        return std::nullopt;
    const QString value = text->trimmed();
    if (value.isEmpty() || value.contains('-'))
        return std::nullopt;
    static const QRegularExpression bytesOnly(QStringLiteral("^(\\d+)$"));
    // Blanks and a trailing "b" or "iB" are accepted but dropped, so "4 MiB" gives "4m".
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

std::optional<QString> EngineCommandLines::clampTun2socksRcvBuf(const std::optional<QString>& size)
{
    if (!size)
        return std::nullopt;
    static const QRegularExpression withUnit(QStringLiteral("^(\\d+)([kmgKMG])$"));
    const auto match = withUnit.match(*size);
    if (!match.hasMatch())
        return size;
    const QString unit = match.captured(2).toLower();
    // One gigabyte is already above the cap, so the number isn't looked at.
    if (unit == QLatin1String("g"))
        return QStringLiteral("16m");
    if (unit == QLatin1String("m")) {
        bool ok = false;
        const qulonglong number = match.captured(1).toULongLong(&ok);
        // Digits too long for 64 bits fail to convert and count as too large; "16m" itself passes,
        // "17m" becomes "16m".
        if (!ok || number > 16)
            return QStringLiteral("16m");
    }
    return size;
}
