/*
 * Fills the platform-neutral Identity and Owner from the Win32 layer's process object, converting
 * wide strings and integer types on the way.
 */
#include "platform/windows/Win32ProcessIdentities.h"

#include "platform/windows/win32/ProcessIdentity.h"

#include <cstdint>
#include <limits>

std::optional<ProcessIdentities::Identity> Win32ProcessIdentities::identify(qint64 pid) const
{
    // Checked before the cast below, which would otherwise wrap: 4294967300 would become process
    // id 4.
    if (pid <= 0 || pid > qint64(std::numeric_limits<std::uint32_t>::max()))
        return std::nullopt;
    auto opened = std::make_shared<win32::ProcessIdentity>();
    if (!win32::ProcessIdentity::open(std::uint32_t(pid), *opened).ok())
        return std::nullopt;
    Identity identity;
    identity.executable = QString::fromStdWString(opened->executable());
    if (const std::optional<win32::ProcessIdentity::FileId>& file = opened->imageFile())
        identity.image = FileIdentity{file->volumeSerial, file->fileIndex};
    identity.owner = {opened->session(), QString::fromStdWString(opened->userSid())};
    identity.startTime = qint64(opened->creationTime());
    // Shares the opened object with the answer, so it lives as long as any copy of hold does.
    identity.hold = opened;
    return identity;
}

ProcessIdentities::Owner Win32ProcessIdentities::ownOwner() const
{
    std::uint32_t session = 0;
    std::wstring user;
    // A failed query gives a default Owner, not a half-filled one.
    if (!win32::ProcessIdentity::ofThisProcess(session, user).ok())
        return {};
    return {session, QString::fromStdWString(user)};
}
