/*
 * Builds PowerShell one-liners about network adapters, runs them and turns their printed text into
 * identities, indexes or lines. The script builders and identitiesIn need no runner; the
 * coroutines copy the shared runner before their first wait and end early when there is none. The
 * index lookups and upAdapters keep a command that did not run, which sets error, apart from one
 * that ran and found nothing.
 */
#include "platform/windows/NetAdapters.h"

#include "platform/windows/PowerShell.h"

#include <QRegularExpression>

NetAdapters::NetAdapters(std::shared_ptr<CommandRunner> runner) : _runner(std::move(runner)) {}

// Prints one "name|description" line per adapter; upAdapters hands these on without cutting them
// at the separator.
QString NetAdapters::upAdaptersScript()
{
    return QStringLiteral("Get-NetAdapter -ErrorAction SilentlyContinue | Where-Object { $_.Status -eq 'Up' } | "
                          "ForEach-Object { $_.Name + '|' + $_.InterfaceDescription }");
}

QString NetAdapters::identitiesScript()
{
    return QStringLiteral("Get-NetAdapter -ErrorAction SilentlyContinue | "
                          "ForEach-Object { [string]$_.ifIndex + '|' + $_.InterfaceGuid + '|' + $_.Name }");
}

QList<NetAdapters::Identity> NetAdapters::identitiesIn(const QString& output)
{
    // At most nine digits keep the index within an int. The name comes last, so it may itself
    // contain "|", and the trailing blanks, a carriage return included, stay out of it.
    static const QRegularExpression form(
        QStringLiteral("^\\s*(\\d{1,9})\\|(\\{[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}\\})\\|(.*?)\\s*$"));
    QList<Identity> found;
    for (const QString& line : output.split(QLatin1Char('\n'))) {
        const QRegularExpressionMatch match = form.match(line);
        // Lines of another form are skipped, and the GUID is stored in upper case so that equal
        // ones compare equal as text.
        if (match.hasMatch())
            found << Identity{match.captured(1).toInt(), match.captured(2).toUpper(), match.captured(3)};
    }
    return found;
}

QCoro::Task<std::optional<QList<NetAdapters::Identity>>> NetAdapters::identities(Millis timeout) const
{
    const std::shared_ptr<CommandRunner> runner = _runner;
    if (!runner)
        co_return std::nullopt;
    // The temporary PowerShell object lives until this whole statement ends, so it outlasts the
    // wait.
    const CommandResult result = co_await PowerShell(runner).run(identitiesScript(), timeout);
    if (!result.succeeded())
        co_return std::nullopt;
    co_return identitiesIn(result.stdOutText());
}

QString NetAdapters::interfaceIndexScript(const QString& name)
{
    const QString quoted = PowerShell::quote(name);
    // arg fills both %1 places with the same quoted name, and -First 1 limits the answer to one
    // number.
    return QStringLiteral("(Get-NetAdapter -ErrorAction SilentlyContinue | Where-Object { $_.Name -eq %1 -or "
                          "$_.InterfaceAlias -eq %1 } | Select-Object -First 1 -ExpandProperty ifIndex)")
        .arg(quoted);
}

// Looks for the exact name first and tries the description patterns only when no adapter of that
// name is up. If neither finds one, the script prints nothing.
QString NetAdapters::liveAdapterIndexScript(const QString& name, const QStringList& descriptionPatterns)
{
    QStringList descriptions;
    for (const QString& pattern : descriptionPatterns)
        descriptions << QStringLiteral("$_.InterfaceDescription -like ") + PowerShell::quote(pattern);
    // Without patterns the condition is $false, so the second search finds nothing; an empty pair
    // of brackets would be a PowerShell syntax error.
    const QString byDescription = descriptions.isEmpty() ? QStringLiteral("$false") : descriptions.join(QStringLiteral(" -or "));
    return QStringLiteral("$a = Get-NetAdapter -Name %1 -ErrorAction SilentlyContinue | Where-Object { $_.Status -eq 'Up' } | "
                          "Select-Object -First 1; if (-not $a) { $a = Get-NetAdapter | Where-Object { $_.Status -eq 'Up' -and "
                          "(%2) } | Select-Object -First 1 }; if ($a) { $a.ifIndex }")
        .arg(PowerShell::quote(name), byDescription);
}

// All conditions are joined with -and, so an adapter has to pass every exclusion: the name "Wi-Fi"
// adds "$_.Name -ne 'Wi-Fi'" to the test for being up. The first one left is restarted, and if
// none is left nothing happens.
QString NetAdapters::restartAdapterScript(const QStringList& names, const QStringList& descriptionPatterns)
{
    QStringList clauses{QStringLiteral("$_.Status -eq 'Up'")};
    for (const QString& name : names)
        clauses << QStringLiteral("$_.Name -ne ") + PowerShell::quote(name);
    for (const QString& pattern : descriptionPatterns)
        clauses << QStringLiteral("$_.InterfaceDescription -notlike ") + PowerShell::quote(pattern);
    return QStringLiteral("$adapter = Get-NetAdapter | Where-Object { %1 } | Select-Object -First 1; if ($adapter) { "
                          "Write-Output \"Restarting adapter: $($adapter.Name)\"; "
                          "Restart-NetAdapter -Name $adapter.Name -Confirm:$false }")
        .arg(clauses.join(QStringLiteral(" -and ")));
}

QCoro::Task<NetAdapters::IndexLookup> NetAdapters::liveAdapterIndex(QString name, QStringList descriptionPatterns,
                                                                    Millis timeout) const
{
    const std::shared_ptr<CommandRunner> runner = _runner;
    IndexLookup lookup;
    if (!runner) {
        lookup.error = QStringLiteral("No command runner");
        co_return lookup;
    }
    const QString script = liveAdapterIndexScript(name, descriptionPatterns);
    const PowerShell powerShell(runner);
    const CommandResult result = co_await powerShell.run(script, timeout);
    // The exit code is not looked at here. A script that ran but printed no number leaves both
    // error and index unset.
    if (result.timedOut || result.failedToStart) {
        lookup.error = failureText(result);
        co_return lookup;
    }
    // Only the first word is read, so "12" followed by more text gives 12. Splitting empty output
    // still yields one empty word, which keeps first() valid and fails the conversion.
    const QStringList words = result.stdOutText().trimmed().split(QRegularExpression(QStringLiteral("\\s+")));
    bool numeric = false;
    const int index = words.first().toInt(&numeric);
    if (numeric)
        lookup.index = index;
    co_return lookup;
}

QCoro::Task<CommandResult> NetAdapters::restartFirstAdapterExcept(QStringList names, QStringList descriptionPatterns,
                                                                  Millis timeout) const
{
    const std::shared_ptr<CommandRunner> runner = _runner;
    if (!runner)
        co_return CommandResult::failure(QStringLiteral("No command runner"));
    const QString script = restartAdapterScript(names, descriptionPatterns);
    const PowerShell powerShell(runner);
    // The result goes back as it is, so the caller has to check for a time-out or an exit code
    // itself.
    co_return co_await powerShell.run(script, timeout);
}

QCoro::Task<NetAdapters::UpListing> NetAdapters::upAdapters(Millis timeout) const
{
    // Taken before the first wait: the caller may drop this object while the command runs.
    const std::shared_ptr<CommandRunner> runner = _runner;
    UpListing listing;
    if (!runner) {
        listing.error = QStringLiteral("No command runner");
        co_return listing;
    }
    const CommandResult result = co_await PowerShell(runner).run(upAdaptersScript(), timeout);
    // ran says only that PowerShell started and ended in time. With a non-zero exit code it is
    // still true, error is not set and lines stays empty, so exitCode has to be checked as well.
    listing.ran = !result.timedOut && !result.failedToStart;
    listing.exitCode = result.exitCode;
    if (!listing.ran)
        listing.error = failureText(result);
    if (result.succeeded())
        for (const QString& line : result.stdOutText().split(QLatin1Char('\n')))
            if (!line.trimmed().isEmpty())
                listing.lines << line.trimmed();
    co_return listing;
}

QCoro::Task<NetAdapters::IndexLookup> NetAdapters::interfaceIndexOf(QString name, Millis timeout) const
{
    const std::shared_ptr<CommandRunner> runner = _runner;
    IndexLookup lookup;
    if (!runner) {
        lookup.error = QStringLiteral("No command runner");
        co_return lookup;
    }
    const CommandResult result = co_await PowerShell(runner).run(interfaceIndexScript(name), timeout);
    if (result.timedOut || result.failedToStart) {
        lookup.error = failureText(result);
        co_return lookup;
    }
    bool numeric = false;
    // Here the whole trimmed output has to be the number, unlike in liveAdapterIndex; anything
    // else leaves the index unset.
    const int index = result.stdOutText().trimmed().toInt(&numeric);
    if (numeric)
        lookup.index = index;
    co_return lookup;
}

// Call it only for a result that timed out or did not start, since whatever is not a time-out is
// reported as a failed start.
QString NetAdapters::failureText(const CommandResult& result)
{
    if (result.timedOut)
        return QStringLiteral("PowerShell timed out");
    return QStringLiteral("PowerShell could not be started: ") + result.stdErrText().trimmed();
}
