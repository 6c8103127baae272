/*
 * Finds the executable for an application name in up to three stages. A mobile package name is
 * first turned into a short key, then the key's usual install paths are tried in order, and last
 * the "where" lookup is asked. A path counts only once the file lookup confirms that a file is
 * there, whichever stage it came from. The platform services are taken from PlatformContext when
 * the single object is created, and each stage prints its result to the console. initialize() only
 * prepares the script path, which the search does not use.
 */
#include "services/engine/splittunnel/SplitTunnelManager.h"

#include "base/Console.h"
#include "base/SafeFolder.h"
#include "platform/FileLookup.h"
#include "platform/Paths.h"
#include "platform/PlatformContext.h"
#include "platform/SafeFileSystem.h"
#include "platform/windows/WhereLookup.h"

#include <QDir>
#include <QMap>

namespace {

void print(const QString& message)
{
    Console::log(QStringLiteral("SplitTunnel"), message);
}

QString quoted(const QString& text)
{
    return QLatin1Char('"') + text + QLatin1Char('"');
}

// The order of the two replacements does not matter: "${APPDATA}" does not occur inside
// "${LOCALAPPDATA}", because the "${" stands directly before the name.
QString withFolderVariables(QString path)
{
    path.replace(QStringLiteral("${LOCALAPPDATA}"), qEnvironmentVariable("LOCALAPPDATA"));
    path.replace(QStringLiteral("${APPDATA}"), qEnvironmentVariable("APPDATA"));
    return path;
}

} // namespace

SplitTunnelManager& SplitTunnelManager::instance()
{
    // Nothing deletes the object, so code that still runs during exit can use it. The first call
    // also fixes its services: PlatformContext has to be filled before it, since the constructor
    // copies the pointers once.
    static SplitTunnelManager* _instance = new SplitTunnelManager(); // lives until the process ends
    return *_instance;
}

SplitTunnelManager::SplitTunnelManager()
    : _runner(PlatformContext::current().commandRunner),
      _paths(PlatformContext::current().paths),
      _files(PlatformContext::current().files)
{
}

// The match is exact and case-sensitive. Several packages may share one key, as both Chrome
// packages do; a name outside the table gives nothing, and findAppPath then goes on with the name
// as it was given.
std::optional<QString> SplitTunnelManager::packageKey(const QString& name)
{
    static const QMap<QString, QString> packages{
        {QStringLiteral("com.google.chrome"), QStringLiteral("chrome")},
        {QStringLiteral("com.android.chrome"), QStringLiteral("chrome")},
        {QStringLiteral("org.mozilla.firefox"), QStringLiteral("firefox")},
        {QStringLiteral("com.microsoft.emmx"), QStringLiteral("edge")},
        {QStringLiteral("com.spotify.music"), QStringLiteral("spotify")},
        {QStringLiteral("com.discord"), QStringLiteral("discord")},
        {QStringLiteral("com.microsoft.teams"), QStringLiteral("teams")},
    };
    const auto found = packages.constFind(name);
    if (found == packages.cend())
        return std::nullopt;
    return *found;
}

// Keys are lower case, so a caller has to lower the name first. The order within a list is the
// order of preference, because findAppPath stops at the first file that exists. An unknown key
// gives an empty list.
QStringList SplitTunnelManager::candidatePaths(const QString& key)
{
    static const QMap<QString, QStringList> paths{
        {QStringLiteral("chrome"),
         {QStringLiteral("C:\\Program Files\\Google\\Chrome\\Application\\chrome.exe"),
          QStringLiteral("C:\\Program Files (x86)\\Google\\Chrome\\Application\\chrome.exe"),
          QStringLiteral("${LOCALAPPDATA}\\Google\\Chrome\\Application\\chrome.exe")}},
        {QStringLiteral("firefox"),
         {QStringLiteral("C:\\Program Files\\Mozilla Firefox\\firefox.exe"),
          QStringLiteral("C:\\Program Files (x86)\\Mozilla Firefox\\firefox.exe")}},
        {QStringLiteral("edge"),
         {QStringLiteral("C:\\Program Files (x86)\\Microsoft\\Edge\\Application\\msedge.exe"),
          QStringLiteral("C:\\Program Files\\Microsoft\\Edge\\Application\\msedge.exe")}},
        {QStringLiteral("spotify"), {QStringLiteral("${APPDATA}\\Spotify\\Spotify.exe")}},
        {QStringLiteral("discord"), {QStringLiteral("${LOCALAPPDATA}\\Discord\\app-*\\Discord.exe")}},
        {QStringLiteral("teams"),
         {QStringLiteral("C:\\Program Files\\Microsoft\\Teams\\current\\Teams.exe"),
          QStringLiteral("C:\\Program Files (x86)\\Microsoft\\Teams\\current\\Teams.exe"),
          QStringLiteral("${LOCALAPPDATA}\\Microsoft\\Teams\\current\\Teams.exe")}},
    };
    return paths.value(key);
}

// ---------------------------------------------------------------- initialisation

QCoro::Task<void> SplitTunnelManager::initialize()
{
    try {
        // Thrown inside the try, so a missing folder service ends like the other failures here:
        // one printed line, and _scriptPath keeps the value it had.
        if (!_paths)
            throw std::runtime_error("no application-support folder");
        const QString folder = QDir(_paths->applicationSupportDir()).filePath(QStringLiteral("scripts"));
        // Created level by level on the folders as held, never through a link on the way.
        if (const SafeFolder::Opened held = SafeFolder::open(folder, SafeFolder::Missing::create); !held.folder)
            throw std::runtime_error("could not create " + folder.toStdString() + ": " + held.error.toStdString());
        // Set before the file is looked for: scriptPath() names the place even while the script is
        // missing, which is only printed.
        _scriptPath = QDir(folder).filePath(QStringLiteral("split_tunnel.ps1"));
        if (SafeFileSystem::inspect(*_scriptPath).kind == SafeFileSystem::Kind::missing)
            print(QStringLiteral("Script not found, needs to be extracted from assets"));
        print(QStringLiteral("Initialized with script path: ") + *_scriptPath);
    } catch (const std::exception& error) {
        print(QStringLiteral("Error initializing: ") + QString::fromUtf8(error.what()));
    }
    co_return;
}

// ---------------------------------------------------------------- finding executables

bool SplitTunnelManager::exists(const QString& path) const
{
    // Without a file lookup no path exists, so findAppPath ends with nothing instead of returning
    // an unchecked path.
    return _files && _files->isFile(path);
}

// Replaces the first path part that holds a "*" with a real folder. For
// "D:\Discord\app-*\Discord.exe" the parts are "D:", "Discord", "app-*" and "Discord.exe", so wild
// is 2, parent "D:\Discord", fixedPart "app-" and rest "Discord.exe". The first subfolder with
// "app-" in its text is joined with rest. The result is built on the subfolder's text alone, so
// the lookup has to deliver full paths.
std::optional<QString> SplitTunnelManager::resolveWildcard(const QString& path) const
{
    QStringList parts = path.split(QLatin1Char('\\'));
    const qsizetype wild = std::find_if(parts.cbegin(), parts.cend(), [](const QString& part) {
                               return part.contains(QLatin1Char('*'));
                           }) - parts.cbegin();
    // With no "*" the search stops at the end and wild equals the number of parts; the path goes
    // back unchanged and unchecked.
    if (wild >= parts.size())
        return path;
    const QString parent = parts.mid(0, wild).join(QLatin1Char('\\'));
    const QString fixedPart = QString(parts.at(wild)).remove(QLatin1Char('*'));
    const QString rest = parts.mid(wild + 1).join(QLatin1Char('\\'));
    if (!_files)
        return std::nullopt;
    for (const QString& folder : _files->subfolders(parent))
        if (folder.contains(fixedPart))
            return rest.isEmpty() ? folder : folder + QLatin1Char('\\') + rest;
    return std::nullopt;
}

QCoro::Task<std::optional<QString>> SplitTunnelManager::findAppPath(QString appName)
{
    try {
        QString searched = appName;
        if (const std::optional<QString> key = packageKey(appName)) {
            print(QStringLiteral("Converted package name %1 to Windows app %2").arg(quoted(appName), quoted(*key)));
            searched = *key;
        }
        // Lowered before ".exe" is removed, so "Chrome.EXE" also becomes "chrome" and meets the
        // table's key.
        const QString key = searched.toLower().remove(QStringLiteral(".exe"));
        const QStringList candidates = candidatePaths(key);
        if (!candidates.isEmpty()) {
            print(QStringLiteral("Checking %1 common paths for %2").arg(candidates.size()).arg(key));
            for (const QString& candidate : candidates) {
                const QString path = withFolderVariables(candidate);
                print(QStringLiteral("Checking path: ") + path);
                const std::optional<QString> resolved = resolveWildcard(path);
                // A resolved path is still only a guess: a plain candidate comes back untested,
                // and a wildcard proves the folder but not the file in it.
                const bool found = resolved && exists(*resolved);
                print(QStringLiteral("Path exists: ") + (found ? QStringLiteral("true") : QStringLiteral("false")));
                if (found) {
                    print(QStringLiteral("Found %1 at: %2").arg(appName, *resolved));
                    co_return *resolved;
                }
            }
        } else {
            print(QStringLiteral("No common paths defined for ") + key);
        }
        // Reached both for names without a table entry and for those whose candidates all failed.
        // It gets searched, not key: a package name is already converted here, while another name
        // keeps its own spelling.
        if (const std::optional<QString> viaWhere = co_await findWithWhere(searched))
            co_return viaWhere;
        print(QStringLiteral("Could not find executable for: %1 (tried as %2)").arg(appName, searched));
    } catch (const std::exception& error) {
        print(QStringLiteral("Error finding %1: %2").arg(appName, QString::fromUtf8(error.what())));
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> SplitTunnelManager::findWithWhere(QString searched)
{
    const QString name = searched.endsWith(QLatin1String(".exe")) ? searched : searched + QStringLiteral(".exe");
    print(QStringLiteral("Trying where command for: ") + name);
    const WhereLookup::Answer answer = co_await WhereLookup(_runner).find(name, _timings.whereTimeout);
    // Two failures are kept apart: the command that did not run at all has an error text, while
    // one that ran and found nothing has an exit code other than 0.
    if (!answer.ran) {
        print(QStringLiteral("Error finding %1 with where: %2").arg(searched, answer.error));
        co_return std::nullopt;
    }
    print(QStringLiteral("where exit code: %1").arg(answer.exitCode));
    if (answer.exitCode != 0) {
        print(QStringLiteral("where stderr: ") + answer.errorOutput);
        co_return std::nullopt;
    }
    print(QStringLiteral("where found: ") + answer.firstPath);
    // The answer is text from another program, so it has to pass the same file test as the table's
    // candidates.
    if (answer.firstPath.isEmpty() || !exists(answer.firstPath))
        co_return std::nullopt;
    print(QStringLiteral("Found %1 using where: %2").arg(searched, answer.firstPath));
    co_return answer.firstPath;
}
