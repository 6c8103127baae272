/*
 * Lists the network adapters with their usable addresses and warns about those whose names point
 * to other VPN software. Each adapter is first filtered by its addresses and by the loopback test,
 * and only one that passes is printed and checked for a conflict word. Errors are caught inside
 * lines(), so the adapters listed before a failure stay in the report.
 */
#include "services/diagnostics/NetworkInfoSection.h"

#include "platform/NetworkInterfaceList.h"

#include <QHostAddress>
#include <stdexcept>

namespace {
// Matched as substrings of a lower-cased name, so every entry must be lower case. Order matters
// only for which word is returned: "Cloudflare WARP" yields cloudflare, not warp.
const char* const conflictWords[] = {"letstap",  "letsvpn",    "tap-windows", "tap0901",   "hamachi",
                                     "radmin",   "zerotier",   "wireguard",   "wg0",       "tailscale",
                                     "cloudflare", "warp",     "psiphon",     "tunnelbear", "nordlynx",
                                     "proton",   "expressvpn", "surfshark",   "astrill",   "v2rayn",
                                     "clash",    "shadowsocks", "sstap",      "netch"};


// The addresses worth listing: no loopback and no link-local ones.
QList<QHostAddress> listedAddresses(const NetworkInterfaceList::Interface& entry)
{
    QList<QHostAddress> listed;
    for (const QString& text : entry.addresses) {
        const QHostAddress address(text);
        // Text that does not parse as an address gives a null QHostAddress and is dropped here
        // too.
        if (address.isNull() || address.isLoopback() || address.isLinkLocal())
            continue;
        listed << address;
    }
    return listed;
}

bool isLoopbackInterface(const NetworkInterfaceList::Interface& entry)
{
    if (entry.name.contains(QStringLiteral("loopback"), Qt::CaseInsensitive))
        return true;
    for (const QString& text : entry.addresses) {
        if (!QHostAddress(text).isLoopback())
            return false;
    }
    // With no addresses the loop proves nothing, so such an adapter does not count as loopback.
    return !entry.addresses.isEmpty();
}
} // namespace

QString NetworkInfoSection::conflictWord(const QString& interfaceName)
{
    const QString name = interfaceName.toLower();
    // Tested before the list, so our own adapter is exempt even if its name also holds a word such
    // as tap0901.
    if (name.contains(QStringLiteral("quorvia")))
        return {};
    for (const char* word : conflictWords) {
        if (name.contains(QLatin1String(word)))
            return QString::fromLatin1(word);
    }
    return {};
}

QStringList NetworkInfoSection::lines(const NetworkInterfaceList* interfaces)
{
    QStringList out{"--- Network Information ---"};
    try {
        // Caught below, so a missing list gives the header and an error line.
        if (!interfaces)
            throw std::runtime_error("no interface list");
        QStringList conflicting;
        for (const NetworkInterfaceList::Interface& entry : interfaces->interfaces()) {
            const QList<QHostAddress> addresses = listedAddresses(entry);
            // An adapter holding nothing but a link-local address is skipped entirely, and
            // therefore never appears among the conflicts either.
            if (isLoopbackInterface(entry) || addresses.isEmpty())
                continue;
            out << "Interface: " + entry.name;
            for (const QHostAddress& address : addresses) {
                const bool v4 = address.protocol() == QAbstractSocket::IPv4Protocol;
                out << QString("  ") + (v4 ? "IPv4" : "IPv6") + ": " + address.toString();
            }
            if (!conflictWord(entry.name).isEmpty())
                conflicting << entry.name;
        }
        if (!conflicting.isEmpty()) {
            out << "" << "⚠ 检测到冲突的VPN/虚拟网络适配器 (Conflicting VPN adapters detected):";
            for (const QString& name : conflicting)
                out << "  → " + name;
            out << "⚠ 这些适配器可能导致下载中断、网速慢、连接不稳定" << "⚠ 建议关闭其他VPN软件或禁用这些适配器";
        }
        out << "";
    } catch (const std::exception& error) {
        out << "Network Info Error: " + QString::fromUtf8(error.what()) << "";
    }
    return out;
}
