#pragma once

#include <QString>
#include <optional>

// The user's folders as the start-up environment names them (%APPDATA%, %LOCALAPPDATA%,
// %USERPROFILE%). The start-up sequence sets them once from its environment; the views and
// services that search those folders read them here, so that the folders of a sandbox or a
// test hold for them as they do for the start-up's own steps.
struct UserFolders
{
    std::optional<QString> appData;
    std::optional<QString> localAppData;
    std::optional<QString> userProfile;

    static void set(UserFolders folders);
    // Those set; until then the process's own environment variables.
    static UserFolders current();
    // The process's environment variables (an empty one counts as not set).
    static UserFolders fromProcess();
};
