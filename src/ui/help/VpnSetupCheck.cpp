/*
 * Looks up a layout's files and folders on disk and reports the findings as a JSON map. The caller
 * gets a layout, from installed or built by hand, and passes it to run together with the engine's
 * running state, which run does not find out itself. Nothing is cached, so each run reflects the
 * disk at that moment.
 */
#include "ui/help/VpnSetupCheck.h"

#include "platform/Paths.h"
#include "platform/SafeFileSystem.h"

#include <QDateTime>
#include <QDir>

namespace {
// Each file with whether it is there and its size; the flag tells whether all are.
Json files(const QString& folder, const QStringList& names, bool& all)
{
    Json entries = Json::object();
    // An empty list counts as not all present, whereas run starts its folder flag at true and
    // accepts an empty folder list.
    all = !names.isEmpty();
    for (const QString& name : names) {
        // A link or anything else at the name is not the file the client placed there.
        const std::optional<qint64> size = SafeFileSystem::fileSize(QDir(folder).filePath(name));
        // Tests whether a size was returned, not its value, so a file of 0 bytes still counts as
        // present.
        all = all && size;
        entries[JsonUtil::toStd(name)] = {{"exists", size.has_value()}, {"size", size.value_or(0)}};
    }
    return entries;
}
} // namespace

VpnSetupCheck::Layout VpnSetupCheck::installed(const Paths& paths)
{
    const QDir support(paths.applicationSupportDir());
    Layout layout;
    layout.binPath = support.filePath(QStringLiteral("xray_bin"));
    layout.binaries = {QStringLiteral("xray.exe"), QStringLiteral("hysteria.exe"), QStringLiteral("tun2socks.exe")};
    layout.scriptsPath = support.filePath(QStringLiteral("scripts"));
    layout.scripts = {QStringLiteral("get_tun_ip.ps1"), QStringLiteral("reset_network.ps1")};
    layout.directories = {{QStringLiteral("Application Support"), support.path()},
                          {QStringLiteral("xray_bin"), layout.binPath},
                          {QStringLiteral("scripts"), layout.scriptsPath}};
    return layout;
}

Json VpnSetupCheck::run(const Layout& layout, bool processRunning)
{
    bool allBinaries = false;
    bool allScripts = false;
    const Json binaries = files(layout.binPath, layout.binaries, allBinaries);
    const Json scripts = files(layout.scriptsPath, layout.scripts, allScripts);
    Json directories = Json::object();
    bool allDirectories = true;
    for (const auto& [name, path] : layout.directories) {
        // Only a real folder passes; a plain file at the path counts as missing.
        const bool exists = SafeFileSystem::inspect(path).kind == SafeFileSystem::Kind::folder;
        allDirectories = allDirectories && exists;
        directories[JsonUtil::toStd(name)] = {{"exists", exists}};
    }
    // VpnDiagnosticController::resultsPanel reads these keys by name and shows defaults for those
    // it cannot find, so a renamed key must change in both places.
    return {{"isReadyForConnection", allBinaries && allScripts && allDirectories},
            {"timestamp", JsonUtil::toStd(QDateTime::currentDateTime().toString(Qt::ISODate))},
            {"binaries", {{"allBinariesExist", allBinaries}, {"binPath", JsonUtil::toStd(layout.binPath)}, {"binaries", binaries}}},
            {"scripts", {{"allScriptsExist", allScripts}, {"scriptsPath", JsonUtil::toStd(layout.scriptsPath)}, {"scripts", scripts}}},
            {"directories", {{"allDirectoriesExist", allDirectories}, {"directories", directories}}},
            {"process", {{"isRunning", processRunning}}}};
}
