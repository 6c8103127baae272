// where.exe: finds programs on PATH.
#include "support/windows/SimulatedWindows.h"

#include <QRegularExpression>

namespace {

QString folderOf(const QString& path)
{
    return path.left(path.lastIndexOf(QLatin1Char('\\')));
}

QString withoutTrailingSeparator(QString folder)
{
    while (folder.endsWith(QLatin1Char('\\')))
        folder.chop(1);
    return folder;
}

// Hits come in PATH order, then pattern order, then host file order. A file already found is
// skipped, so a folder listed twice on PATH gives no repeats.
QStringList find(SimulatedWindows& host, const QString& name)
{
    QStringList patterns{name};
    // A name without a dot is tried as typed first, then with each extension: tool, tool.COM,
    // tool.EXE and so on. A name with a dot is searched as it stands.
    if (!name.contains(QLatin1Char('.')))
        for (const char* extension : {".COM", ".EXE", ".BAT", ".CMD"})
            patterns << name + QLatin1String(extension);
    QStringList found;
    for (const QString& folder : host.pathFolders())
        for (const QString& pattern : patterns) {
            // The converted wildcard is anchored, so it has to match the whole file name, not a
            // part of it.
            const QRegularExpression wanted(QRegularExpression::wildcardToRegularExpression(pattern),
                                            QRegularExpression::CaseInsensitiveOption);
            for (const QString& file : host.files())
                if (folderOf(file).compare(withoutTrailingSeparator(folder), Qt::CaseInsensitive) == 0
                    && wanted.match(file.mid(file.lastIndexOf(QLatin1Char('\\')) + 1)).hasMatch() && !found.contains(file))
                    found << file;
        }
    return found;
}

std::optional<CommandResult> whereCommand(SimulatedWindows& host, const SimCommandArgs& args)
{
    const bool quiet = args.hasSwitch(QStringLiteral("/q"));
    QStringList names;
    for (const QString& arg : args.all()) {
        if (SimCommandArgs::sameSwitch(arg, QStringLiteral("q")))
            continue;
        if (SimCommandArgs::isSwitch(arg) || arg.contains(QLatin1Char(':')) || arg.contains(QLatin1Char('\\')))
            return std::nullopt; // /R, $env: and path: forms are not modelled
        names << arg;
    }
    // No name left means the call is not answered here, which differs from a search that finds
    // nothing.
    if (names.isEmpty())
        return std::nullopt;
    QStringList found;
    for (const QString& name : names)
        found << find(host, name);
    // One hit for any name is enough for success. With /q the outcome stays the same and just the
    // text is dropped.
    if (found.isEmpty())
        return host.error(quiet ? QString()
                                : host.text(QStringLiteral("INFO: Could not find files for the given pattern(s).\n"),
                                            QStringLiteral("信息: 用提供的模式无法找到文件。\n")));
    return host.output(quiet ? QString() : found.join(QLatin1Char('\n')) + QLatin1Char('\n'));
}

} // namespace

QV_SIMULATED_COMMAND(where, whereCommand)
