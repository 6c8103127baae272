/*
 * Adds, removes and counts name resolution rules by running DnsClient cmdlets through PowerShell.
 * The comment given to addRules is the only handle on the rules afterwards, so the same text must
 * go to the removing and counting calls. addRules does not look for rules that already exist; a
 * caller wanting a fresh set removes the old ones first.
 */
#include "platform/windows/NrptRules.h"

#include "platform/windows/Ipv4Text.h"
#include "platform/windows/PowerShell.h"

namespace {
// With a comma as separator, ".a.test" and ".b.test" become '.a.test','.b.test', which PowerShell
// reads as a list of strings.
QString quotedList(const QStringList& values, const QString& separator)
{
    QStringList quoted;
    for (const QString& value : values)
        quoted << PowerShell::quote(value);
    return quoted.join(separator);
}
} // namespace

NrptRules::NrptRules(std::shared_ptr<CommandRunner> runner) : _runner(std::move(runner)) {}

QCoro::Task<CommandResult> NrptRules::addRules(QStringList namespaces, QStringList nameServers, QString comment,
                                               Millis timeout) const
{
    const PowerShell powerShell(_runner);
    for (const QString& server : nameServers)
        if (!Ipv4Text::isStrictDottedQuad(server))
            co_return CommandResult::failure(QStringLiteral("Not an IPv4 address: \"%1\"").arg(server));
    // -ErrorAction Stop lets catch see a failed rule, so $ok counts successes only; an empty
    // namespace list prints 0. The cache is cleared after the loop, since answers cached earlier
    // would otherwise hide the new rules for a while.
    const QString script = QStringLiteral("$ok=0; foreach ($ns in @(") + quotedList(namespaces, QStringLiteral(","))
        + QStringLiteral(")) { try { Add-DnsClientNrptRule -Namespace $ns -NameServers ")
        + quotedList(nameServers, QStringLiteral(",")) + QStringLiteral(" -Comment ") + PowerShell::quote(comment)
        + QStringLiteral(" -ErrorAction Stop; $ok++ } catch {} }; Clear-DnsClientCache; $ok");
    co_return co_await powerShell.run(script, timeout);
}

// PowerShell's -eq ignores case, so comments that differ only in case count as the same one here
// and in countRulesWithComment. -Force drops the confirmation, which a non-interactive session
// could not answer.
QCoro::Task<CommandResult> NrptRules::removeRulesWithComment(QString comment, Millis timeout) const
{
    const PowerShell powerShell(_runner);
    co_return co_await powerShell.run(QStringLiteral("Get-DnsClientNrptRule -ErrorAction SilentlyContinue | "
                                                     "Where-Object { $_.Comment -eq %1 } | "
                                                     "Remove-DnsClientNrptRule -Force -ErrorAction SilentlyContinue; "
                                                     "Clear-DnsClientCache")
                                          .arg(PowerShell::quote(comment)),
                                      timeout);
}

QCoro::Task<CommandResult> NrptRules::countRulesWithComment(QString comment, Millis timeout) const
{
    const PowerShell powerShell(_runner);
    co_return co_await powerShell.run(QStringLiteral("@(Get-DnsClientNrptRule -ErrorAction SilentlyContinue | "
                                                     "Where-Object { $_.Comment -eq %1 }).Count")
                                          .arg(PowerShell::quote(comment)),
                                      timeout);
}
