// powershell Get-CimInstance Win32_Process: the executable paths of the processes of some images.
#include "support/windows/SimulatedWindows.h"

namespace {

// Answers one exact PowerShell query with a "pid|path" line for each process whose image is named
// in the filter. The image names are taken from the query text and compared without regard to
// case; no match gives empty output.
std::optional<CommandResult> processPathCommand(SimulatedWindows& host, const SimCommandArgs& args)
{
    const qsizetype at = args.all().indexOf(QStringLiteral("-Command"));
    // The script has to be the single argument after -Command, and the last one.
    if (at < 0 || at + 2 != args.size())
        return std::nullopt;
    // Anchored at both ends, so a query with another property, filter or output format is declined
    // rather than answered wrongly.
    static const QRegularExpression form(QStringLiteral(
        "^Get-CimInstance -ClassName Win32_Process -Filter \"(Name='[^']+'(?: OR Name='[^']+')*)\" -ErrorAction Stop \\| "
        "ForEach-Object \\{ \\[string\\]\\$_\\.ProcessId \\+ '\\|' \\+ \\$_\\.ExecutablePath \\}$"));
    const QRegularExpressionMatch match = form.match(args.at(int(at) + 1));
    if (!match.hasMatch())
        return std::nullopt;
    QStringList images;
    static const QRegularExpression name(QStringLiteral("Name='([^']+)'"));
    // Only the captured filter is searched, which yields each name of an OR chain in turn.
    for (const QRegularExpressionMatch& each : name.globalMatch(match.captured(1)))
        images << each.captured(1).toLower();
    QString out;
    for (const SimProcess& process : host.processes())
        if (images.contains(process.image.toLower()))
            out += QString::number(process.pid) + QLatin1Char('|') + process.executablePath + QLatin1Char('\n');
    return host.output(out);
}

} // namespace

QV_SIMULATED_COMMAND(powershell, processPathCommand)
