#pragma once

#include <string>

namespace win32 {

// The Windows system folder (normally C:\Windows\System32) as the system itself reports it, not
// as an inheritable environment variable says.
class SystemFolder
{
public:
    static std::wstring path();
};

} // namespace win32
