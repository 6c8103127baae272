/*
 * Builds the Hysteria 2 client's YAML text from a server record. build() checks the host and then
 * the port or port range, and the first failure is logged and ends it without a result. Text taken
 * from the server is escaped for double quotes, so a quote or line break in it cannot end the
 * value and add keys of its own. The text is returned to the caller; nothing is written to disk
 * here.
 */
#include "services/engine/Hysteria2ConfigWriter.h"

#include <QRegularExpression>
#include <algorithm>

QString Hysteria2ConfigWriter::escapeDoubleQuoted(const QString& text)
{
    QString out;
    out.reserve(text.size() + 8);
    // Works on UTF-16 units. Both halves of a surrogate pair pass through unchanged, so a
    // character such as an emoji stays whole.
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        switch (u) {
        // The backslash needs its own escape, or one at the end of a value would swallow the
        // closing quote. Each continue moves on to the next character, past the range checks below
        // the switch.
        case u'\\':
            out += QStringLiteral("\\\\");
            continue;
        case u'"':
            out += QStringLiteral("\\\"");
            continue;
        case u'\n':
            out += QStringLiteral("\\n");
            continue;
        case u'\r':
            out += QStringLiteral("\\r");
            continue;
        case u'\t':
            out += QStringLiteral("\\t");
            continue;
        // This and the next two are Unicode line breaks, for which YAML has short escapes.
        case 0x85:
            out += QStringLiteral("\\N");
            continue;
        case 0x2028:
            out += QStringLiteral("\\L");
            continue;
        case 0x2029:
            out += QStringLiteral("\\P");
            continue;
        default:
            break;
        }
        // Two hex digits are required, hence the padding: 0x07 becomes \x07 and 0x1b becomes \x1B.
        // The upper-casing touches the digits only, as the x must stay small.
        if (u < 0x20 || u == 0x7f || (u >= 0x80 && u <= 0x9f))
            out += QStringLiteral("\\x") + QString::number(int(u), 16).rightJustified(2, QLatin1Char('0')).toUpper();
        else if (u == 0xfeff || u == 0xfffe || u == 0xffff)
            out += QStringLiteral("\\u%1").arg(int(u), 4, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out;
}

namespace {

bool hasControlCharacter(const QString& text)
{
    return std::any_of(text.begin(), text.end(), [](QChar c) { return c.category() == QChar::Other_Control; });
}

} // namespace

// The patterns are anchored at the true start and end of the text (\A...\z): "^...$" would also
// accept a text that ends in a line feed.
bool Hysteria2ConfigWriter::isHostNameOrIpv4(const QString& host)
{
    // 253 characters is the longest a DNS name can be in text form.
    if (host.isEmpty() || host.size() > 253 || hasControlCharacter(host))
        return false;
    static const QRegularExpression digitsAndDots(QRegularExpression::anchoredPattern(QStringLiteral("[0-9.]+")));
    if (digitsAndDots.match(host).hasMatch()) {
        const QStringList groups = host.split('.');
        if (groups.size() != 4)
            return false;
        for (const QString& group : groups) {
            bool ok = false;
            const int value = group.toInt(&ok);
            if (group.isEmpty() || group.size() > 3 || !ok || value > 255)
                return false;
        }
        return true;
    }
    // One to 63 characters: a first one, up to 61 in the middle and a last one. A hyphen fits only
    // in the middle.
    static const QRegularExpression label(
        QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z0-9_](?:[A-Za-z0-9_-]{0,61}[A-Za-z0-9_])?")));
    // split keeps empty parts, so "a..b" and a name with a trailing dot fail the label pattern.
    const QStringList labels = host.split('.');
    return std::all_of(labels.begin(), labels.end(), [](const QString& part) { return label.match(part).hasMatch(); });
}

bool Hysteria2ConfigWriter::isPort(qint64 port)
{
    return port >= 1 && port <= 65535;
}

bool Hysteria2ConfigWriter::isPortRange(const QString& text)
{
    // At most five digits each: a longer run of digits is no port, and would overflow.
    static const QRegularExpression range(
        QRegularExpression::anchoredPattern(QStringLiteral("([0-9]{1,5})-([0-9]{1,5})")));
    if (hasControlCharacter(text))
        return false;
    const QRegularExpressionMatch match = range.match(text);
    if (!match.hasMatch())
        return false;
    const qint64 start = match.captured(1).toLongLong();
    const qint64 end = match.captured(2).toLongLong();
    // Equal ends pass, so "20000-20000" is a valid range; "20000-70000" matches the pattern but
    // fails isPort.
    return isPort(start) && isPort(end) && start <= end;
}

std::optional<QString> Hysteria2ConfigWriter::build(const Server& server, qint64 bandwidthMbps, int socksPort) const
{
    if (!isHostNameOrIpv4(server.host)) {
        _log("Error: Hysteria 2 server host is neither a host name nor an IPv4 address; no configuration written");
        return std::nullopt;
    }
    const QString password = server.hysteria2Password.value_or(QString());
    const QString serverName = server.effectiveHysteria2Sni();

    // A positive bandwidthMbps replaces both of the server's rates. With 0, a server that has only
    // an up rate of 20 gives up 20 and down 0, and the down line is left out.
    const qint64 up = bandwidthMbps > 0 ? bandwidthMbps : server.hysteria2UpMbps.value_or(0);
    const qint64 down = bandwidthMbps > 0 ? bandwidthMbps : server.hysteria2DownMbps.value_or(0);

    // A range text without a hyphen is ignored and the single port is used. With a hyphen it must
    // be valid: there is no falling back to the single port.
    const bool hopping = server.hysteria2PortRange && server.hysteria2PortRange->contains('-');
    if (hopping && !isPortRange(*server.hysteria2PortRange)) {
        _log("Error: Hysteria 2 port range is not two port numbers (1-65535, the first not above the second) "
             "joined by \"-\"; no configuration written");
        return std::nullopt;
    }
    if (!hopping && !isPort(server.effectiveHysteria2Port())) {
        _log("Error: Hysteria 2 server port is outside 1-65535; no configuration written");
        return std::nullopt;
    }
    const QString address = server.host + ':'
        + (hopping ? *server.hysteria2PortRange : QString::number(server.effectiveHysteria2Port()));

    QString yaml;
    yaml += "server: \"" + escapeDoubleQuoted(address) + "\"\n";
    yaml += "auth: \"" + escapeDoubleQuoted(password) + "\"\n";
    yaml += "tls:\n";
    yaml += "  sni: \"" + escapeDoubleQuoted(serverName) + "\"\n";
    yaml += "  insecure: false\n";
    // The bandwidth key is written only when at least one rate follows, so it never stands without
    // a value.
    if (up > 0 || down > 0) {
        yaml += "bandwidth:\n";
        if (up > 0)
            yaml += QStringLiteral("  up: %1 mbps\n").arg(up);
        if (down > 0)
            yaml += QStringLiteral("  down: %1 mbps\n").arg(down);
    }
    yaml += "socks5:\n";
    // Bound to the loopback address, so other machines cannot reach the local SOCKS port.
    yaml += QStringLiteral("  listen: 127.0.0.1:%1\n").arg(socksPort);
    yaml += "fastOpen: true\n";
    // The client reads the hop interval only under transport.udp; a top-level key is ignored
    // and the interval stays at the client's own default.
    if (hopping)
        yaml += "transport:\n  udp:\n    hopInterval: 10s\n";
    return yaml;
}
