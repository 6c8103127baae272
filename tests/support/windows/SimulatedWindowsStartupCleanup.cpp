// The PowerShell forms of the client's start-up clean-up: its own processes with session and
// path, the names of running processes, the cache-file lock report, and removing a file by
// its literal path (with or without ending copies of the client first). Files are the test's
// real files: a removal removes the file on disk, as Windows would.
#include "support/windows/SimulatedWindows.h"

#include <QFile>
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

CommandResult removeFile(SimulatedWindows& host, const QString& path, bool silently)
{
    QFile file(path);
    if (!file.exists() || file.remove() || silently)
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
    if (script->contains(QLatin1String("FILE_IS_LOCKED"))) {
        QString out = QStringLiteral("FILE_NOT_LOCKED\nNO_MATCHING_PROCESS_MODULES_FOUND\n");
        for (const SimProcess& process : host.processes())
            if (stripExe(process.image).compare(QLatin1String("OneDrive"), Qt::CaseInsensitive) == 0)
                out += QStringLiteral("ONEDRIVE_RUNNING: Yes (PID: %1) - OneDrive may be syncing/locking files in Documents\n")
                           .arg(process.pid);
        return host.output(out);
    }
    if (script->contains(QLatin1String("'File deleted successfully'"))) {
        // No simulated process loads a module named like the cache, so none is ended.
        const std::optional<QString> path = literalAfter(*script, QStringLiteral("$path = "));
        if (!path)
            return std::nullopt;
        const CommandResult removed = removeFile(host, *path, false);
        return removed.exitCode == 0 ? host.output(QStringLiteral("File deleted successfully\n")) : removed;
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
