#pragma once

#include <string>

// The Windows system folder (normally C:\Windows\System32) as the system itself reports it, not
// as an inheritable environment variable says. Windows only; plain Win32, no Qt.
class SystemFolder
{
public:
    static std::wstring path();
};
