/*
 * Finds adapters of other VPN software by matching text, and keeps the hits in
 * _conflictingAdapters for later readers. detect drives it: it awaits the listing of adapters that
 * are up, filters each line through isConflictingAdapter and shapes the hits with entryFor. When
 * the listing gives no usable answer, fromInterfaceList applies the same test to the interface
 * names. logFindings then reports the stored list, so it must run after the assignment.
 */
#include "services/engine/network/ConflictingAdapterDetector.h"

#include "platform/NetworkInterfaceList.h"
#include "platform/windows/NetAdapters.h"

#include <QRegularExpression>

ConflictingAdapterDetector::ConflictingAdapterDetector(std::shared_ptr<CommandRunner> runner,
                                                       std::shared_ptr<NetworkInterfaceList> interfaces, Log log)
    : _runner(std::move(runner)), _interfaces(std::move(interfaces)), _log(std::move(log))
{
}

const QStringList& ConflictingAdapterDetector::knownConflictingWords()
{
    static const QStringList words{
        QStringLiteral("letstap"),     QStringLiteral("letsvpn"),    QStringLiteral("tap-windows"), QStringLiteral("tap0901"),
        QStringLiteral("hamachi"),     QStringLiteral("radmin"),     QStringLiteral("zerotier"),    QStringLiteral("wireguard"),
        QStringLiteral("wg0"),         QStringLiteral("tailscale"),  QStringLiteral("cloudflare"),  QStringLiteral("warp"),
        QStringLiteral("psiphon"),     QStringLiteral("tunnelbear"), QStringLiteral("nordlynx"),    QStringLiteral("proton"),
        QStringLiteral("expressvpn"),  QStringLiteral("surfshark"),  QStringLiteral("astrill"),     QStringLiteral("v2rayn"),
        QStringLiteral("clash"),       QStringLiteral("shadowsocks"), QStringLiteral("sstap"),      QStringLiteral("netch"),
        QStringLiteral("openvpn"),     QStringLiteral("ovpn"),       QStringLiteral("wintun"),      QStringLiteral("velthorn"),
    };
    return words;
}

bool ConflictingAdapterDetector::isConflictingAdapter(const QString& text)
{
    // _tapAdapterPattern, on the lower-case text.
    static const QRegularExpression tapAdapterPattern(QStringLiteral("(^|[^a-z])tap(\\d|[^a-z]|$)"));
    // The known words and the pattern are written in lower case, so both tests need the lowered
    // text.
    const QString lower = text.toLower();
    // This test comes first because the client's own adapter may also contain a known word:
    // "Quorvia|Wintun Tunnel" would otherwise match "wintun".
    if (lower.contains(QLatin1String("quorvia")))
        return false;
    for (const QString& word : knownConflictingWords())
        if (lower.contains(word))
            return true;
    // "my-tap 2" and "tap0" match here, while "tape" and "datapath" do not, since a letter touches
    // "tap".
    return tapAdapterPattern.match(lower).hasMatch();
}

QString ConflictingAdapterDetector::entryFor(const QString& listingLine)
{
    // A line without a bar is taken whole as the name, and its description is then empty.
    const QString name = listingLine.section(QLatin1Char('|'), 0, 0);
    const QString description = listingLine.section(QLatin1Char('|'), 1, 1).trimmed();
    if (description.isEmpty() || description == name)
        return name;
    return name + QStringLiteral(" (") + description + QLatin1Char(')');
}

QStringList ConflictingAdapterDetector::fromInterfaceList() const
{
    QStringList found;
    if (!_interfaces)
        return found;
    // Only the name can be tested here, so an adapter known by its description alone is missed;
    // the addresses take the description's place in the entry.
    for (const NetworkInterfaceList::Interface& entry : _interfaces->interfaces())
        if (isConflictingAdapter(entry.name))
            found << entry.name + QStringLiteral(" (") + entry.addresses.join(QStringLiteral(", ")) + QLatin1Char(')');
    return found;
}

QCoro::Task<void> ConflictingAdapterDetector::detect()
{
    // Cleared before the wait, so neither a reader during it nor a failed listing sees the
    // previous findings.
    _conflictingAdapters = QStringList();
    try {
        const NetAdapters::UpListing listing = co_await NetAdapters(_runner).upAdapters(_timings.listingTimeout);
        QStringList found;
        if (listing.ran && listing.exitCode == 0) {
            for (const QString& line : listing.lines)
                if (isConflictingAdapter(line))
                    found << entryFor(line);
        } else {
            // A command that ran but returned a non-zero exit code also falls back, without this
            // message.
            if (!listing.ran)
                _log(QStringLiteral("Get-NetAdapter failed, falling back to interface names: ") + listing.error);
            found = fromInterfaceList();
        }
        _conflictingAdapters = found;
        logFindings();
    } catch (const std::exception& error) {
        _log(QStringLiteral("Warning: Could not check for conflicting adapters: ") + QString::fromUtf8(error.what()));
    }
}

void ConflictingAdapterDetector::logFindings()
{
    if (_conflictingAdapters.isEmpty()) {
        _log(QStringLiteral("✓ No conflicting VPN adapters detected"));
        return;
    }
    _log(QString());
    _log(QStringLiteral("⚠⚠⚠ 检测到冲突的VPN/虚拟网络适配器 (Conflicting VPN adapters detected) ⚠⚠⚠"));
    for (const QString& entry : _conflictingAdapters)
        _log(QStringLiteral("  → ") + entry);
    _log(QStringLiteral("⚠ 这些适配器可能导致：下载中断/重置、网速慢、连接不稳定"));
    _log(QStringLiteral("⚠ These adapters may cause: download resets, slow speed, unstable connection"));
    _log(QStringLiteral("⚠ 建议：请在使用 Quorvia 前关闭其他VPN软件，或在网络设置中禁用这些适配器"));
    _log(QStringLiteral("⚠ Suggestion: Close other VPN software or disable these adapters before using Quorvia"));
    _log(QString());
}
