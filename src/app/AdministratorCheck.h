#pragma once

#include <QString>

// Whether this process runs with administrator rights, asked of PowerShell synchronously and
// without a time-out (start-up must know before anything else runs). Stands in the one place
// start-up calls until the administrator utilities of the tunnel service take its place.
class AdministratorCheck
{
public:
    static bool isRunningAsAdministrator();
    static QString script();
};
