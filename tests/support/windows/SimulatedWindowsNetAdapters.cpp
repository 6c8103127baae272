// powershell Get-NetAdapter: the Up adapters as "Name|Description", one adapter's ifIndex, and
// every adapter as "ifIndex|InterfaceGuid|Name".
#include "support/windows/SimulatedWindows.h"

namespace {

// The script after -NoProfile -NonInteractive -Command, or nothing for another form.
std::optional<QString> commandScript(const SimCommandArgs& args)
{
    // -Command must be the last argument but one: with four arguments it stands at index 2. A
    // script split over several arguments gives nothing.
    const qsizetype at = args.all().indexOf(QStringLiteral("-Command"));
    if (at < 0 || at + 2 != args.size())
        return std::nullopt;
    return args.at(int(at) + 1);
}

// The script is compared as a whole, since the output depends on its exact filter and format.
std::optional<CommandResult> upListing(SimulatedWindows& host, const QString& script)
{
    if (script != QLatin1String("Get-NetAdapter -ErrorAction SilentlyContinue | Where-Object { $_.Status -eq 'Up' } | "
                                "ForEach-Object { $_.Name + '|' + $_.InterfaceDescription }"))
        return std::nullopt;
    QString out;
    for (const SimAdapter& adapter : host.adapters())
        if (adapter.isUp())
            out += adapter.name + QLatin1Char('|') + adapter.description + QLatin1Char('\n');
    return host.output(out);
}

// Unlike upListing this has no status filter, so adapters that are down are listed too.
std::optional<CommandResult> identityListing(SimulatedWindows& host, const QString& script)
{
    if (script != QLatin1String("Get-NetAdapter -ErrorAction SilentlyContinue | "
                                "ForEach-Object { [string]$_.ifIndex + '|' + $_.InterfaceGuid + '|' + $_.Name }"))
        return std::nullopt;
    QString out;
    for (const SimAdapter& adapter : host.adapters())
        out += QString::number(adapter.index) + QLatin1Char('|') + adapter.guid + QLatin1Char('|') + adapter.name
            + QLatin1Char('\n');
    return host.output(out);
}

// Finds the index of one adapter by name; the first match wins, as Select-Object -First 1 has it.
std::optional<CommandResult> indexOfNamed(SimulatedWindows& host, const QString& script)
{
    static const QRegularExpression form(QStringLiteral(
        "^\\(Get-NetAdapter -ErrorAction SilentlyContinue \\| Where-Object \\{ \\$_\\.Name -eq '((?:[^']|'')*)' -or "
        "\\$_\\.InterfaceAlias -eq '((?:[^']|'')*)' \\} \\| Select-Object -First 1 -ExpandProperty ifIndex\\)$"));
    const QRegularExpressionMatch match = form.match(script);
    // The script repeats the name for Name and InterfaceAlias. A simulated adapter has one name to
    // compare, so a script asking for two different ones is left unanswered.
    if (!match.hasMatch() || match.captured(1) != match.captured(2))
        return std::nullopt;
    // Undoes PowerShell's quoting ('b''s' is b's); the comparison below ignores case, as -eq does.
    const QString name = match.captured(1).replace(QStringLiteral("''"), QStringLiteral("'"));
    for (const SimAdapter& adapter : host.adapters())
        if (adapter.name.compare(name, Qt::CaseInsensitive) == 0)
            return host.output(QString::number(adapter.index) + QLatin1Char('\n'));
    return host.output(QString()); // SilentlyContinue: nothing, exit code 0
}

// Takes the script out of the arguments and offers it to the three forms. Their texts differ, so
// at most one answers; the contains test merely drops unrelated scripts early.
std::optional<CommandResult> netAdapterCommand(SimulatedWindows& host, const SimCommandArgs& args)
{
    const std::optional<QString> script = commandScript(args);
    if (!script || !script->contains(QLatin1String("Get-NetAdapter")))
        return std::nullopt;
    if (std::optional<CommandResult> listed = upListing(host, *script))
        return listed;
    if (std::optional<CommandResult> listed = identityListing(host, *script))
        return listed;
    return indexOfNamed(host, *script);
}

} // namespace

QV_SIMULATED_COMMAND(powershell, netAdapterCommand)
