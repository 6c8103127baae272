/*
 * Builds the text in two passes: the settings are first gathered as key and value pairs, then each
 * value is checked and joined to its key. The first value refused ends the build, so a caller gets
 * the whole text or nothing.
 */
#include "services/engine/splittunnel/SplitTunnelHelperConfig.h"

namespace {

bool holdsControlCharacter(const QString& text)
{
    for (const QChar c : text)
        if (c.category() == QChar::Other_Control)
            return true;
    return false;
}

} // namespace

std::optional<QString> SplitTunnelHelperConfig::build(const Values& values, QString* problem)
{
    QList<std::pair<QString, QString>> lines{
        {QStringLiteral("TUN_IFIDX"), QString::number(values.tunIndex)},
        {QStringLiteral("PHYS_IFIDX"), QString::number(values.physicalIndex)},
        {QStringLiteral("TUN_IP"), QString::fromLatin1(tunIp)},
        {QStringLiteral("PHYS_IP"), values.physicalIp},
    };
    if (!values.serverHost.isEmpty())
        lines.append({QStringLiteral("VPN_SERVER"), values.serverHost});
    for (const QString& executable : values.executables)
        lines.append({QStringLiteral("EXE"), executable});

    QString text;
    for (const auto& [key, value] : lines) {
        if (holdsControlCharacter(value)) {
            // Only the key is named, which keeps the refused text out of the message; problem may
            // be null.
            if (problem)
                *problem = QStringLiteral("the %1 value holds a control character").arg(key);
            return std::nullopt;
        }
        text += key + QLatin1Char('=') + value + QLatin1Char('\n');
    }
    return text;
}
