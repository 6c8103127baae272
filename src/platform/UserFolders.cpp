#include "platform/UserFolders.h"

#include "base/SafeFolder.h"

namespace {
std::optional<UserFolders>& installedUserFolders()
{
    static std::optional<UserFolders> folders;
    return folders;
}

std::optional<QString> userFolderVariable(const char* name)
{
    const QString value = qEnvironmentVariable(name);
    if (value.isEmpty())
        return std::nullopt;
    return value;
}
} // namespace

void UserFolders::set(UserFolders folders)
{
    // The folders below the profile folder are judged from it down before the client writes there.
    SafeFolder::setProfileFolder(folders.userProfile.value_or(QString()));
    installedUserFolders() = std::move(folders);
}

UserFolders UserFolders::current()
{
    return installedUserFolders().value_or(fromProcess());
}

UserFolders UserFolders::fromProcess()
{
    return UserFolders{userFolderVariable("APPDATA"), userFolderVariable("LOCALAPPDATA"), userFolderVariable("USERPROFILE")};
}
