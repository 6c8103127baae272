// The PowerShell forms of the client's start-up clean-up: its own processes with session and
// path, the names of running processes, the cache-file lock report, and removing a file by
// its literal path, and ending copies of the client that hold a cache file. Files are the
// test's real files: a removal removes the file on disk as Windows' Remove-Item does, walking
// through a link at any level of the path and, at the name itself, deleting what the link names.
#include "support/windows/SimulatedWindows.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace {

std::optional<QString> scriptOf(const SimCommandArgs& args)
{
    const qsizetype at = args.all().indexOf(QStringLiteral("-Command"));
    if (at < 0 || at + 2 != args.size())
        return std::nullopt;
    return args.at(int(at) + 1);
}

// 'C:\a''b' -> C:\a'b
std::optional<QString> literalAfter(const QString& script, const QString& prefix)
{
    const QRegularExpression form(QRegularExpression::escape(prefix) + QStringLiteral("'((?:[^']|'')*)'"));
    const QRegularExpressionMatch match = form.match(script);
    if (!match.hasMatch())
        return std::nullopt;
    return match.captured(1).replace(QStringLiteral("''"), QStringLiteral("'"));
}

QString stripExe(const QString& image)
{
    return image.endsWith(QLatin1String(".exe"), Qt::CaseInsensitive) ? image.chopped(4) : image;
}

// What Remove-Item deletes for path: the levels are walked through links by the system's own
// path walk, and a link at the name is followed to its target too (a junction's or a mount
// point's target is what an elevated Remove-Item -Force reaches).
QString removedTarget(const QString& path)
{
    const QFileInfo info(path);
    if (!info.isSymLink())
        return path;
    const QString target = info.symLinkTarget();
    return target.isEmpty() ? path : target;
}

CommandResult removeFile(SimulatedWindows& host, const QString& path, bool silently)
{
    const QString target = removedTarget(path);
    QFile file(target);
    if (!QFileInfo::exists(target) || file.remove() || silently)
        return host.output(QString());
    return host.error(QStringLiteral("Remove-Item : Access to the path '%1' is denied.").arg(path));
}

std::optional<CommandResult> startupCleanupCommand(SimulatedWindows& host, const SimCommandArgs& args)
{
    const std::optional<QString> script = scriptOf(args);
    if (!script)
        return std::nullopt;
    if (script->startsWith(QLatin1String("Get-CimInstance -ClassName Win32_Process -Filter \"Name='Quorvia.exe'\""))
        && script->contains(QLatin1String("$_.SessionId"))) {
        QString out;
        for (const SimProcess& process : host.processes())
            if (process.image.compare(QLatin1String("Quorvia.exe"), Qt::CaseInsensitive) == 0)
                out += QStringLiteral("%1|%2|%3\n").arg(process.pid).arg(process.session).arg(process.executablePath);
        return host.output(out);
    }
    if (*script == QLatin1String("Get-Process | Select-Object -ExpandProperty Name -Unique")) {
        QStringList names;
        for (const SimProcess& process : host.processes())
            if (!names.contains(stripExe(process.image)))
                names << stripExe(process.image);
        return host.output(names.join('\n') + '\n');
    }
    if (script->contains(QLatin1String("NO_MATCHING_PROCESS_MODULES_FOUND"))) {
        QString out = QStringLiteral("NO_MATCHING_PROCESS_MODULES_FOUND\n");
        for (const SimProcess& process : host.processes())
            if (stripExe(process.image).compare(QLatin1String("OneDrive"), Qt::CaseInsensitive) == 0)
                out += QStringLiteral("ONEDRIVE_RUNNING: Yes (PID: %1) - OneDrive may be syncing/locking files in Documents\n")
                           .arg(process.pid);
        return host.output(out);
    }
    if (script->startsWith(QLatin1String("$me = Get-Process -Id ")) && script->contains(QLatin1String("Stop-Process -Force"))) {
        // The server list's repair: this user's other copies of the client. The simulated
        // machine runs none unless a test adds one, which is then ended as Stop-Process would.
        for (const SimProcess& process : QList<SimProcess>(host.processes()))
            if (process.image.compare(QLatin1String("Quorvia.exe"), Qt::CaseInsensitive) == 0
                && process.pid != SimulatedWindows::clientPid)
                host.terminate(process.pid);
        return host.output(QString());
    }
    if (script->contains(QLatin1String("'Killed process: '"))) {
        // No simulated process loads a module named like the cache, so none is ended.
        return host.output(QString());
    }
    if (script->startsWith(QLatin1String("Remove-Item -LiteralPath "))) {
        const std::optional<QString> path = literalAfter(*script, QStringLiteral("Remove-Item -LiteralPath "));
        if (!path)
            return std::nullopt;
        return removeFile(host, *path, script->endsWith(QLatin1String("-ErrorAction SilentlyContinue")));
    }
    return std::nullopt;
}

} // namespace

QV_SIMULATED_COMMAND(powershell, startupCleanupCommand)
