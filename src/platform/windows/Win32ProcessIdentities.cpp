#include "platform/windows/Win32ProcessIdentities.h"

#include "platform/windows/win32/ProcessIdentity.h"

#include <QDir>
#include <cstdint>
#include <limits>

std::optional<ProcessIdentities::Identity> Win32ProcessIdentities::identify(qint64 pid) const
{
    if (pid <= 0 || pid > qint64(std::numeric_limits<std::uint32_t>::max()))
        return std::nullopt;
    auto opened = std::make_shared<win32::ProcessIdentity>();
    if (!win32::ProcessIdentity::open(std::uint32_t(pid), *opened).ok())
        return std::nullopt;
    Identity identity;
    identity.executable = QString::fromStdWString(opened->executable());
    identity.startTime = qint64(opened->creationTime());
    identity.hold = opened;
    return identity;
}

QString Win32ProcessIdentities::canonicalPath(const QString& path) const
{
    std::wstring resolved;
    if (win32::ProcessIdentity::finalPath(QDir::toNativeSeparators(path).toStdWString(), resolved).ok())
        return QString::fromStdWString(resolved);
    return QDir::toNativeSeparators(QDir::cleanPath(path));
}
