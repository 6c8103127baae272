#include "platform/windows/NetAdapters.h"

#include "platform/windows/PowerShell.h"

NetAdapters::NetAdapters(std::shared_ptr<CommandRunner> runner) : _runner(std::move(runner)) {}

QString NetAdapters::upAdaptersScript()
{
    return QStringLiteral("Get-NetAdapter -ErrorAction SilentlyContinue | Where-Object { $_.Status -eq 'Up' } | "
                          "ForEach-Object { $_.Name + '|' + $_.InterfaceDescription }");
}

QString NetAdapters::interfaceIndexScript(const QString& name)
{
    const QString quoted = PowerShell::quote(name);
    return QStringLiteral("(Get-NetAdapter -ErrorAction SilentlyContinue | Where-Object { $_.Name -eq %1 -or "
                          "$_.InterfaceAlias -eq %1 } | Select-Object -First 1 -ExpandProperty ifIndex)")
        .arg(quoted);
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
    const int index = result.stdOutText().trimmed().toInt(&numeric);
    if (numeric)
        lookup.index = index;
    co_return lookup;
}

QString NetAdapters::failureText(const CommandResult& result)
{
    if (result.timedOut)
        return QStringLiteral("PowerShell timed out");
    return QStringLiteral("PowerShell could not be started: ") + result.stdErrText().trimmed();
}
