/*
 * Turns the bare name of a known Windows tool into its full path and tells whether a command line
 * for it can be built. One static table drives both resolve() and knownTools(), so a tool added
 * there is picked up by both. commandLineProblem() sends the program through resolve() first,
 * because the full path is longer than the bare name and counts towards the length.
 */
#include "platform/windows/SystemToolPath.h"

#include "platform/PlatformContext.h"
#include "platform/windows/win32/WindowsCommandLine.h"

#include <QMap>
#include <string>
#include <vector>

namespace {

// Each tool's place below System32.
const QMap<QString, QString>& toolPlaces()
{
    // Built once, on the first call, and handed out by reference, so iterators from separate calls
    // belong to the same map. Keys must be lower case without ".exe", the form that resolve()
    // looks up.
    static const QMap<QString, QString> places{
        {QStringLiteral("getmac"), QStringLiteral("getmac.exe")},
        {QStringLiteral("ipconfig"), QStringLiteral("ipconfig.exe")},
        {QStringLiteral("netsh"), QStringLiteral("netsh.exe")},
        {QStringLiteral("netstat"), QStringLiteral("netstat.exe")},
        {QStringLiteral("nslookup"), QStringLiteral("nslookup.exe")},
        {QStringLiteral("ping"), QStringLiteral("ping.exe")},
        {QStringLiteral("powershell"), QStringLiteral("WindowsPowerShell\\v1.0\\powershell.exe")},
        {QStringLiteral("reg"), QStringLiteral("reg.exe")},
        {QStringLiteral("route"), QStringLiteral("route.exe")},
        {QStringLiteral("taskkill"), QStringLiteral("taskkill.exe")},
        {QStringLiteral("tasklist"), QStringLiteral("tasklist.exe")},
        {QStringLiteral("where"), QStringLiteral("where.exe")},
    };
    return places;
}

// The UTF-16 units one by one, as Windows counts a command line's length on every system.
std::wstring utf16Units(const QString& text)
{
    // A character outside the basic plane stays two units here, even where wchar_t could hold it
    // in one.
    return std::wstring(text.utf16(), text.utf16() + text.size());
}

} // namespace

QString SystemToolPath::resolve(const QString& program, const QString& systemFolder)
{
    // A separator or a drive colon means that the caller already chose a place, so the table must
    // not override it.
    if (systemFolder.isEmpty() || program.contains(QLatin1Char('\\')) || program.contains(QLatin1Char('/'))
        || program.contains(QLatin1Char(':')))
        return program;
    QString name = program.toLower();
    if (name.endsWith(QLatin1String(".exe")))
        name.chop(4);
    // "PING.EXE" has become "ping" by now. An unknown name returns program itself, in its original
    // spelling, not this normalised copy.
    const auto place = toolPlaces().constFind(name);
    if (place == toolPlaces().cend())
        return program;
    // Trailing separators go first, so "C:\Windows\System32\" and "C:\Windows\System32" both give
    // "C:\Windows\System32\ping.exe".
    QString folder = systemFolder;
    while (folder.endsWith(QLatin1Char('\\')) || folder.endsWith(QLatin1Char('/')))
        folder.chop(1);
    return folder + QLatin1Char('\\') + *place;
}

QStringList SystemToolPath::knownTools()
{
    return toolPlaces().keys();
}

std::optional<QString> SystemToolPath::commandLineProblem(const QString& program, const QStringList& args)
{
    // isInstalled() is asked first, so current() is reached only when a platform is there.
    const QString systemFolder = PlatformContext::isInstalled() && !PlatformContext::current().systemFolder.isEmpty()
                                     ? PlatformContext::current().systemFolder
                                     : QStringLiteral("C:\\Windows\\System32");
    std::vector<std::wstring> wideArgs;
    for (const QString& arg : args)
        wideArgs.push_back(utf16Units(arg));
    std::wstring why;
    if (win32::WindowsCommandLine::build(utf16Units(resolve(program, systemFolder)), wideArgs, &why))
        return std::nullopt;
    return QString::fromStdWString(why);
}
