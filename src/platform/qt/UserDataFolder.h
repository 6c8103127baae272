#pragma once

#include <QString>

// The folder under which each program keeps its per-user data: the roaming application-data
// folder (%APPDATA%) on Windows, the generic data folder elsewhere. One source per system.
class UserDataFolder
{
public:
    static QString path();
};
