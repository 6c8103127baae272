#include "ui/help/VpnSetupCheck.h"

#include "platform/Paths.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

namespace {
// Each file with whether it is there and its size; the flag tells whether all are.
Json files(const QString& folder, const QStringList& names, bool& all)
{
    Json entries = Json::object();
    all = !names.isEmpty();
    for (const QString& name : names) {
        const QFileInfo file(QDir(folder).filePath(name));
        const bool exists = file.isFile();
        all = all && exists;
        entries[JsonUtil::toStd(name)] = {{"exists", exists}, {"size", exists ? file.size() : 0}};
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
        const bool exists = QFileInfo(path).isDir();
        allDirectories = allDirectories && exists;
        directories[JsonUtil::toStd(name)] = {{"exists", exists}};
    }
    return {{"isReadyForConnection", allBinaries && allScripts && allDirectories},
            {"timestamp", JsonUtil::toStd(QDateTime::currentDateTime().toString(Qt::ISODate))},
            {"binaries", {{"allBinariesExist", allBinaries}, {"binPath", JsonUtil::toStd(layout.binPath)}, {"binaries", binaries}}},
            {"scripts", {{"allScriptsExist", allScripts}, {"scriptsPath", JsonUtil::toStd(layout.scriptsPath)}, {"scripts", scripts}}},
            {"directories", {{"allDirectoriesExist", allDirectories}, {"directories", directories}}},
            {"process", {{"isRunning", processRunning}}}};
}
