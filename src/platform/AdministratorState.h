#pragma once

// The process-wide answer to "does this process run with administrator rights": false until
// start-up records the check's answer, once, before any window opens; it never changes
// afterwards. The connection engine reads it at every connect (system-proxy mode instead of
// TUN mode without rights); the main screen shows it as its full-VPN badge.
class AdministratorState
{
public:
    static bool hasAdministratorRights();
    // The same flag under the name other code knows it by.
    static bool runningAsAdministrator() { return hasAdministratorRights(); }

    // Records the answer; only the first call counts (false for any later one).
    static bool set(bool hasRights);
    static bool isSet();
};
