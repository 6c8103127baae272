#include "platform/FolderOpener.h"

#include "base/SafeFolder.h"
#include "platform/PlatformContext.h"

#include <QDir>

namespace {
// C:\Windows\System32 -> C:\Windows, in Windows' separators whatever system runs this.
QString windowsFolderOf(QString systemFolder)
{
    systemFolder.replace(QLatin1Char('/'), QLatin1Char('\\'));
    while (systemFolder.endsWith(QLatin1Char('\\')))
        systemFolder.chop(1);
    return systemFolder.left(systemFolder.lastIndexOf(QLatin1Char('\\')));
}
} // namespace

FolderOpener::FolderOpener(std::shared_ptr<ProcessLauncher> launcher, QString systemFolder)
    : _launcher(std::move(launcher))
    , _systemFolder(std::move(systemFolder))
{
}

FolderOpener FolderOpener::ofPlatform()
{
    const PlatformContext& platform = PlatformContext::current();
    return FolderOpener(platform.processLauncher, platform.systemFolder);
}

FolderOpener::Result FolderOpener::open(const QString& folder) const
{
    if (folder.isEmpty() || !QDir::isAbsolutePath(folder))
        return {false, QStringLiteral("no absolute folder: ") + folder};
    // Held until the start has been made, so no level of it can be swapped in between.
    const SafeFolder::Opened held = SafeFolder::open(folder, SafeFolder::Missing::refuse);
    if (!held.folder)
        return {false, folder + QStringLiteral(": ") + (held.error.isEmpty() ? QStringLiteral("no folder") : held.error)};
    if (!_launcher)
        return {false, QStringLiteral("no process launcher")};
    const QString error = _launcher->startDetached(fileManagerStart(held.folder->path()));
    return {error.isEmpty(), error};
}

LaunchRequest FolderOpener::fileManagerStart(const QString& folder) const
{
    LaunchRequest request;
    // The Windows folder is the system folder's parent (GetSystemWindowsDirectory); both come
    // from the system, never from the environment an elevated process inherits.
    request.program = _systemFolder.isEmpty() ? QStringLiteral("explorer.exe")
                                              : windowsFolderOf(_systemFolder) + QStringLiteral("\\explorer.exe");
    request.args = {QDir::toNativeSeparators(folder)};
    request.asDesktopUser = true;
    return request;
}
