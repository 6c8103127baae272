/*
 * Builds short PowerShell scripts that read and change IPv4 routes and interface addresses, and
 * parses what they print. An address is checked as a dotted quad before its script is run, then
 * quoted into the text and handed to a PowerShell object made from the shared runner. The calls
 * for a single address go through _runForAddress, while the bulk route calls read their prefixes
 * from a file inside PowerShell. Adding, counting and removing listed routes work as a set only
 * when they get the same next hop, file and metric. The static readers at the end turn captured
 * output into values or nothing.
 */
#include "platform/windows/NetTcpIp.h"

#include "platform/CommandRunner.h"
#include "platform/windows/Ipv4Text.h"
#include "platform/windows/PowerShell.h"

#include <QRegularExpression>

namespace {
CommandResult malformed(const QString& value)
{
    return CommandResult::failure(QStringLiteral("Not an IPv4 address: \"%1\"").arg(value));
}

QString q(const QString& text)
{
    return PowerShell::quote(text);
}
} // namespace

NetTcpIp::NetTcpIp(std::shared_ptr<CommandRunner> runner) : _runner(std::move(runner)) {}

// The exclusions become a Where-Object filter over the default routes, and the lowest RouteMetric
// among those left wins. The second query then looks up an address on that route's interface, so
// the two exit codes tell a missing route (1) from a route whose interface has only 169.254.* or
// 127.* addresses (2).
QCoro::Task<CommandResult> NetTcpIp::defaultRouteInterfaceAddress(QStringList excludedAliasWords, Millis timeout) const
{
    // The local PowerShell holds its own reference to the runner in the coroutine frame, so the
    // runner stays alive while the script is awaited.
    const PowerShell powerShell(_runner);
    QStringList clauses;
    // The asterisks are added before quoting, so they sit inside the literal: the word Tunnel
    // gives $_.InterfaceAlias -notlike '*Tunnel*'. The clauses are joined with -and, so one
    // matching word is enough to drop a route.
    for (const QString& word : excludedAliasWords)
        clauses << QStringLiteral("$_.InterfaceAlias -notlike ") + q(QLatin1Char('*') + word + QLatin1Char('*'));
    const QString script =
        QStringLiteral("$if=(Get-NetRoute -DestinationPrefix '0.0.0.0/0' -ErrorAction SilentlyContinue | Where-Object { ")
        + clauses.join(QStringLiteral(" -and "))
        + QStringLiteral(" } | Sort-Object -Property RouteMetric | Select-Object -First 1 -ExpandProperty ifIndex); "
                         "if(-not $if){ exit 1 }; "
                         "$ip=(Get-NetIPAddress -InterfaceIndex $if -AddressFamily IPv4 -ErrorAction SilentlyContinue | "
                         "Where-Object { $_.IPAddress -notlike '169.254*' -and $_.IPAddress -notlike '127.*' } | "
                         "Select-Object -First 1 -ExpandProperty IPAddress); "
                         "if([string]::IsNullOrWhiteSpace($ip)){ exit 2 }; Write-Output $ip");
    co_return co_await powerShell.run(script, timeout);
}

// Runs a script that names one address (as %1, quoted), after checking it is a dotted quad.
QCoro::Task<CommandResult> NetTcpIp::_runForAddress(QString scriptTemplate, QString address, Millis timeout) const
{
    if (!Ipv4Text::isStrictDottedQuad(address))
        co_return malformed(address);
    const PowerShell powerShell(_runner);
    // arg() fills the lowest numbered placeholder left in the template, so the address need not be
    // %1 if the caller has already filled the lower numbers.
    co_return co_await powerShell.run(scriptTemplate.arg(q(address)), timeout);
}

// The numbers are checked here and the address in _runForAddress, both before PowerShell starts,
// so bad input leaves the interface's present addresses in place.
QCoro::Task<CommandResult> NetTcpIp::replaceInterfaceAddress(int interfaceIndex, QString address, int prefixLength,
                                                              Millis timeout) const
{
    if (interfaceIndex <= 0 || prefixLength < 0 || prefixLength > 32)
        co_return CommandResult::failure(
            QStringLiteral("Bad interface %1 or prefix length %2").arg(interfaceIndex).arg(prefixLength));
    const QString script =
        QStringLiteral("Remove-NetIPAddress -InterfaceIndex %1 -Confirm:$false -ErrorAction SilentlyContinue; "
                       "New-NetIPAddress -InterfaceIndex %1 -IPAddress %3 -PrefixLength %2 -ErrorAction Stop")
            .arg(interfaceIndex)
            .arg(prefixLength);
    co_return co_await _runForAddress(script, address, timeout);
}

QCoro::Task<CommandResult> NetTcpIp::addressOwner(QString address, Millis timeout) const
{
    return _runForAddress(QStringLiteral("(Get-NetIPAddress -IPAddress %1 -ErrorAction SilentlyContinue | "
                                         "Select-Object -First 1 -ExpandProperty InterfaceAlias)"),
                          address, timeout);
}

QCoro::Task<CommandResult> NetTcpIp::removeAddress(QString address, Millis timeout) const
{
    return _runForAddress(QStringLiteral("Get-NetIPAddress -IPAddress %1 -ErrorAction SilentlyContinue | "
                                         "Remove-NetIPAddress -Confirm:$false -ErrorAction SilentlyContinue"),
                          address, timeout);
}

// When no route matches, .ifIndex of nothing prints nothing, which interfaceIndex() reads as no
// value.
QCoro::Task<CommandResult> NetTcpIp::interfaceIndexForNextHop(QString nextHop, Millis timeout) const
{
    return _runForAddress(QStringLiteral("(Get-NetRoute -AddressFamily IPv4 -ErrorAction SilentlyContinue | "
                                         "Where-Object { $_.NextHop -eq %1 } | Select-Object -First 1).ifIndex"),
                          nextHop, timeout);
}

// A prefix that cannot be added is swallowed by the catch and the loop goes on, so a partly failed
// run shows only as a printed count below the number of prefixes. -ErrorAction Stop is what turns
// a cmdlet error into one that catch sees; without it $ok would also count failures.
QCoro::Task<CommandResult> NetTcpIp::addRoutesFromFile(QString nextHop, QString prefixFile, int metric, Millis timeout,
                                                       CommandCancellation cancellation) const
{
    const PowerShell powerShell(_runner);
    if (!Ipv4Text::isStrictDottedQuad(nextHop))
        co_return malformed(nextHop);
    // -LiteralPath: the temporary folder may hold "[" or "]", which -Path reads as wildcards.
    const QString script =
        QStringLiteral("$gw=%1;$if=(Get-NetRoute -AddressFamily IPv4 -ErrorAction SilentlyContinue | "
                       "Where-Object { $_.NextHop -eq $gw } | Select-Object -First 1).ifIndex;"
                       "if ($null -eq $if) { exit 2 };$ok=0;"
                       "foreach ($p in (Get-Content -LiteralPath %2)) { try { New-NetRoute -DestinationPrefix $p "
                       "-InterfaceIndex $if -NextHop $gw -RouteMetric %3 -PolicyStore ActiveStore -ErrorAction Stop | "
                       "Out-Null; $ok++ } catch {} };Write-Output $ok")
            .arg(q(nextHop), q(prefixFile), QString::number(metric));
    co_return co_await powerShell.runCancellable(script, timeout, std::move(cancellation));
}

namespace {
// Reads the listed prefixes into $listed, with the next hop in $gw.
QString listedPrefixes(const QString& nextHop, const QString& prefixFile)
{
    return QStringLiteral("$gw=%1;$listed=@{};foreach ($p in (Get-Content -LiteralPath %2)) { $listed[$p.Trim()]=$true };")
        .arg(q(nextHop), q(prefixFile));
}

// The routes via $gw with the metric to a prefix in $listed.
QString listedRoutes(int metric)
{
    return QStringLiteral("Get-NetRoute -AddressFamily IPv4 -ErrorAction SilentlyContinue | Where-Object { $_.NextHop -eq $gw "
                          "-and $_.RouteMetric -eq %1 -and $listed.ContainsKey($_.DestinationPrefix) }")
        .arg(metric);
}
} // namespace

QCoro::Task<CommandResult> NetTcpIp::removeListedRoutesVia(QString nextHop, QString prefixFile, int metric, Millis timeout) const
{
    const PowerShell powerShell(_runner);
    if (!Ipv4Text::isStrictDottedQuad(nextHop))
        co_return malformed(nextHop);
    co_return co_await powerShell.run(listedPrefixes(nextHop, prefixFile) + listedRoutes(metric)
                                          + QStringLiteral(" | Remove-NetRoute -Confirm:$false -ErrorAction SilentlyContinue"),
                                      timeout);
}

QCoro::Task<CommandResult> NetTcpIp::countListedRoutesVia(QString nextHop, QString prefixFile, int metric, Millis timeout) const
{
    const PowerShell powerShell(_runner);
    if (!Ipv4Text::isStrictDottedQuad(nextHop))
        co_return malformed(nextHop);
    // The @( ) makes an array of whatever comes back, so no route prints 0 and a single route
    // prints 1.
    co_return co_await powerShell.run(listedPrefixes(nextHop, prefixFile) + QStringLiteral("@(") + listedRoutes(metric)
                                          + QStringLiteral(").Count"),
                                      timeout);
}

// A failed script gives nothing even if it printed a number. "12\r\n15" gives 12: only the first
// line is read, and trimming takes off the carriage return.
std::optional<int> NetTcpIp::interfaceIndex(const CommandResult& result)
{
    const QString output = result.stdOutText().trimmed();
    if (result.exitCode != 0 || output.isEmpty())
        return std::nullopt;
    bool numeric = false;
    const int index = output.section(QLatin1Char('\n'), 0, 0).trimmed().toInt(&numeric);
    if (!numeric)
        return std::nullopt;
    return index;
}

// Searches backwards past blank lines and judges only the first line with text. "notice\n40\n\n"
// gives 40, but "40\nnotice" gives nothing, because an earlier number is not taken for the result
// when something else was printed after it.
std::optional<int> NetTcpIp::lastNumberLine(const QString& output)
{
    const QStringList lines = output.split(QLatin1Char('\n'));
    for (auto it = lines.crbegin(); it != lines.crend(); ++it) {
        const QString line = it->trimmed();
        if (line.isEmpty())
            continue;
        bool numeric = false;
        const int value = line.toInt(&numeric);
        if (!numeric)
            return std::nullopt;
        return value;
    }
    return std::nullopt;
}

std::optional<QString> NetTcpIp::singleAddress(const QString& output)
{
    // The anchors make the address the whole output, so two addresses on two lines do not match.
    // The pattern tests the shape alone, four groups of one to three digits.
    static const QRegularExpression form(QStringLiteral("^(\\d{1,3}\\.){3}\\d{1,3}$"));
    const QString trimmed = output.trimmed();
    if (!form.match(trimmed).hasMatch())
        return std::nullopt;
    return trimmed;
}
